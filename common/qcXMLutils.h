// XML documents and the values kept in them. Every record the programs hold
// as XML (server information, settings, folder listings, search results,
// requests to and replies from the library server) is built and read through
// these routines, which fix three rules:
//
//  - values are element or attribute text in one text form per type: a real
//    is written with "." as decimal point whatever the locale, a boolean as
//    "1"/"0", integers in decimal;
//  - element names are looked up among the direct children of a node without
//    regard to case, and readers never create anything;
//  - every value write stamps the document's root element with the attribute
//    "changed": local time in whole seconds since 1899-12-30 00:00.
//
// A document is held by TXMLDoc, a counted reference: it lives as long as its
// last holder. A node is a pugi::xml_node handle into a document, valid while
// that document lives and the node is not removed; an empty handle is the nil
// node.
//
// Thread-safety: any thread may call any routine. The value routines
// (XMLgetValue, XMLgetAttr, XMLsetValue, XMLsetAttr) take the process-wide
// lock XMLlock: reads share its read side, each write holds its write side,
// across all documents. The lock is re-entrant, so a thread holding either
// side may call any value routine. The document and node routines take no
// lock: code that restructures, copies, loads or prints a document that other
// threads use holds XMLlock (or a lock of its own) around that itself.
// XMLlock exists between qcXMLutilsInit() and qcXMLutilsFinal(); the value
// routines throw EXMLError outside that span.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "RWLock.h"

using TXMLDoc = std::shared_ptr<pugi::xml_document>;

// Errors of this unit: malformed XML text, invalid names, misuse of writers.
class EXMLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lock around every value read and write; owned by the unit.
extern platform::RWLock* XMLlock;

// Creates XMLlock (again after qcXMLutilsFinal); a second call keeps it.
void qcXMLutilsInit();
// Destroys XMLlock. No thread may be using the value routines.
void qcXMLutilsFinal();

// ---- Documents --------------------------------------------------------------

// A new document with one root element named rootName, trimmed; a blank name
// gives "root". Throws EXMLError when the name is not a valid XML name.
TXMLDoc XMLnewDoc(std::string_view rootName = {});
// Empties the document: every node is released and handles into it become
// invalid. A nil document is ignored.
void XMLcloseDoc(const TXMLDoc& doc);

// Parses XML text (UTF-8, or UTF-16/Latin-1 as its byte-order mark or
// declaration says). Blank-only text between elements is dropped. DTDs are
// skipped and never loaded; entities other than the five predefined ones and
// character references are left as they stand. Throws EXMLError, with the
// parser's reason and byte offset, on malformed text or when there is no root
// element.
TXMLDoc XMLloadDoc(std::string_view text);
// The same from a file; the message also names the file.
TXMLDoc XMLloadFile(const std::string& path);

// A file's bytes with a NUL after them, as XMLloadFileInPlace leaves them.
struct TXMLText {
  std::unique_ptr<char[]> Bytes;
  std::size_t Size = 0;  // without the NUL
};

// Reads and parses a file as XMLloadFile does, with the same errors, but in
// place: a UTF-8 file is parsed in text, so the document's names and values
// point into it and text must outlive every use of them. A file in another
// encoding is converted into memory the document holds, and text comes back
// empty. options are the parser's (pugi::parse_...); the document can then
// differ from XMLloadFile's, for example pugi::parse_embed_pcdata keeps an
// element's first text run in the element itself.
TXMLDoc XMLloadFileInPlace(const std::string& path, TXMLText& text, unsigned options);
// Turns a file's bytes into UTF-8 text (its NUL after them) before they are
// parsed; throws EXMLError to refuse the file.
using TXMLDecoder = std::function<void(TXMLText& text)>;
// The same, with the file's bytes handed to decode first and then parsed as
// UTF-8 in place, whatever their declaration says; decode's errors come back
// naming the file.
TXMLDoc XMLloadFileInPlace(const std::string& path, TXMLText& text, unsigned options,
                           const TXMLDecoder& decode);

// The document as UTF-8 text: the XML declaration, then the element tree
// indented by two blanks per level, every line ended by CR LF. Throws
// EXMLError for a nil document.
std::string XMLdocText(const TXMLDoc& doc);
// Writes XMLdocText to a file, replacing it only once the whole text is
// written. Throws EXMLError naming the file when it cannot be written.
void XMLsaveFile(const TXMLDoc& doc, const std::string& path);

// ---- Nodes (no lock) --------------------------------------------------------

// Removes every attribute of the node, then every child. Nil is ignored.
void XMLclearNode(pugi::xml_node node);
// The first child element whose name equals name without regard to case; nil
// for a nil node or when there is none.
pugi::xml_node XMLfindNode(pugi::xml_node node, std::string_view name);
// XMLfindNode on the document's root element; nil without one.
pugi::xml_node XMLtopNode(const TXMLDoc& doc, std::string_view name);
// The element's own text as the value readers see it: its text and CDATA
// children joined, untrimmed (with the first run kept in the element itself
// when the document was parsed so). The usual single run is returned in
// place; several runs are joined in joined, which the result then points
// into. Takes no lock.
std::string_view XMLownText(pugi::xml_node element, std::string& joined);
// XMLfindNode, or else a new child element of that name appended last. Throws
// EXMLError when the node cannot take a child element (nil, not an element,
// or a document that already has its root) or the name is invalid.
pugi::xml_node XMLensureNode(pugi::xml_node node, std::string_view name);
// Makes target a copy of source: target's attributes and children are
// replaced by copies of source's, in order, at every depth, except that a
// child holding only text is copied as its name and text, without its own
// attributes (stored records rely on that shape). Source and target
// may be in the same document, even one inside the other. Throws EXMLError
// when either is nil or target is not an element.
void XMLcopyNode(pugi::xml_node source, pugi::xml_node target);

// ---- Values -----------------------------------------------------------------
//
// Writers stamp the root, then set the text of the child element name (found
// as by XMLfindNode, or appended last) or of the node's attribute name
// (attribute names match exactly), and return the child. A string attribute
// is stored trimmed of characters with codes up to 32; a string child value is
// stored as given. An empty text leaves the child empty. The node must be a
// live element: otherwise, or for an invalid name, they throw EXMLError.
//
// Readers never create anything and never fail on missing or bad data:
//  - XMLgetValue reads the child's own text (its text and CDATA nodes). A
//    nil node gives the default as given; a missing child or one without text
//    gives the default; the string form is then trimmed, so a default that
//    stood in for a missing child comes back trimmed too. Typed forms convert
//    the trimmed text and give their default when it is blank or does not
//    convert.
//  - XMLgetAttr gives the default when the node is nil or has no such
//    attribute. The string form returns the text trimmed; typed forms convert
//    the text as it stands (" 7 " is not an integer).

pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, std::string_view value);
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, const char* value);
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, double value);
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, int32_t value);
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, int64_t value);
pugi::xml_node XMLsetValue(pugi::xml_node node, std::string_view name, bool value);

std::string XMLgetValue(pugi::xml_node node, std::string_view name, std::string_view def);
std::string XMLgetValue(pugi::xml_node node, std::string_view name, const char* def);
double XMLgetValue(pugi::xml_node node, std::string_view name, double def);
int32_t XMLgetValue(pugi::xml_node node, std::string_view name, int32_t def);
int64_t XMLgetValue(pugi::xml_node node, std::string_view name, int64_t def);
bool XMLgetValue(pugi::xml_node node, std::string_view name, bool def);

void XMLsetAttr(pugi::xml_node node, std::string_view name, std::string_view value);
void XMLsetAttr(pugi::xml_node node, std::string_view name, const char* value);
void XMLsetAttr(pugi::xml_node node, std::string_view name, double value);
void XMLsetAttr(pugi::xml_node node, std::string_view name, int32_t value);
void XMLsetAttr(pugi::xml_node node, std::string_view name, int64_t value);
void XMLsetAttr(pugi::xml_node node, std::string_view name, bool value);

std::string XMLgetAttr(pugi::xml_node node, std::string_view name, std::string_view def);
std::string XMLgetAttr(pugi::xml_node node, std::string_view name, const char* def);
double XMLgetAttr(pugi::xml_node node, std::string_view name, double def);
int32_t XMLgetAttr(pugi::xml_node node, std::string_view name, int32_t def);
int64_t XMLgetAttr(pugi::xml_node node, std::string_view name, int64_t def);
bool XMLgetAttr(pugi::xml_node node, std::string_view name, bool def);

// The stamp the writers put into "changed" now: local time in whole seconds
// since 1899-12-30 00:00. Stores that stamp their root themselves use it, so
// that every stamp of a document has one form.
int64_t XMLstampNow();

// ---- Text forms -------------------------------------------------------------

// Shortest general form with at most 15 significant digits, "." as decimal
// point, exponent form ("1e+20", "1e-07") only for very large or small
// magnitudes; independent of the locale.
std::string XMLfloatToStr(double value);
// Reads a decimal real: optional leading blanks, a sign, digits with at most
// one decimal separator, an optional exponent, nothing after. The separator
// is "." or the current C locale's decimal separator (so under a locale that
// writes "1,5" both "1.5" and "1,5" read as 1.5). Values beyond the range of a
// double do not convert. Throws EXMLError when the text does not convert.
double XMLstrToFloat(std::string_view text);
// As XMLstrToFloat, giving def for blank or unconvertible text.
double XMLstrToFloatDef(std::string_view text, double def);
// "1" or "0".
std::string XMLboolToStr(bool value);
// "1" or "true" in any case is true, "0" or "false" in any case is false;
// any other text gives def.
bool XMLstrToBoolDef(std::string_view text, bool def);
