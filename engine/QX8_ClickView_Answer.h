// The answer writer: the XML result document of a search, a "root" element
// (source, count, dt) holding one "resource" per matched programme, shaped
// like the library's own resources, written byte for byte as the document
// writer writes it. The catalogue keeps its values escaped as element text
// with AppendEscaped, so that an answer copies them as they are.
//
// Thread-safety: keeps no state; any number of answers may be written at once
// from one catalogue, which it only reads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Search.h"

// Whether text is written in element text as it stands: no byte of it needs
// escaping.
bool IsPlainText(std::string_view text);

// Appends text (up to a NUL, where a stored string ends) escaped as the
// document writer escapes element text or, with inAttribute, attribute
// values; a line feed in element text is written as CR LF, as the
// document's text is.
void AppendEscaped(std::string& out, std::string_view text, bool inAttribute);

// The result document's text for the records aMatched of aCatalogue, in that
// order: the root carries aSource as "source", their number as "count" and
// aFileDT as "dt".
std::string AnswerText(const TSearch& aSearch, const TCatalogue& aCatalogue,
                       const std::vector<uint32_t>& aMatched, const std::string& aSource,
                       TDateTime aFileDT);
