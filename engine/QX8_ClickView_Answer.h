// The answer writer: the XML result document of a search, a "root" element
// (source, count, dt) holding one "resource" per matched programme, shaped
// like the library's own resources, written byte for byte as the document
// writer writes it.
//
// Thread-safety: keeps no state; any number of answers may be written at once
// from one catalogue, which it only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DateTime.h"
#include "QX8_ClickView_Catalogue.h"
#include "QX8_ClickView_Search.h"

// The result document's text for the records aMatched of aCatalogue, in that
// order: the root carries aSource as "source", their number as "count" and
// aFileDT as "dt".
std::string AnswerText(const TSearch& aSearch, const TCatalogue& aCatalogue,
                       const std::vector<uint32_t>& aMatched, const std::string& aSource,
                       TDateTime aFileDT);
