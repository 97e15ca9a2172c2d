// The engine's data module: it holds the loaded ClickView catalogue and the
// HTTP listener, and answers the library server's search requests
// (GET /search?F=fields&Q=query&M=mode&B=x) with an XML result document that
// lists the matching programmes shaped like the library's own resources.
//
// The catalogue's records are the child elements of its root. When a
// catalogue is loaded, the values the search reads (ID, tag name, the first
// Title, Description, Subject, Publisher, Date, Duration, Subtitles and
// WebStartURL, trimmed, and the upper-cased forms the comparisons use) are
// taken once through the XML value routines and kept beside the document; the
// catalogue never changes after loading, so every search works on them.
//
// Ownership: the module owns its listener and the catalogue. One instance
// exists while the engine runs; the listener is closed before the catalogue
// goes.
//
// Thread-safety: the search inputs (zIDbase, zDispName, zFileDT, zSvr and the
// global EnginePort) are written before the listener opens and only read
// after. HTTPsvrCommandGet runs on the listener's threads, many at once; each
// request works on its own result document and reads the shared catalogue
// only. LoadCatalogue may run while searches are under way: a search keeps
// the catalogue it started with. The module itself is created, opened,
// closed and destroyed on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "DateTime.h"
#include "HttpServer.h"
#include "RWLock.h"
#include "StringList.h"
#include "qcXMLutils.h"

// The engine's listener port. 2 until the start-up adds the server's XML port
// to it; results carry it negated as library and location id.
extern uint16_t EnginePort;

// A malformed character entity in a search parameter.
class EInvalidEntity : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The values of the server information record that the search reads; the
// start-up copies them from the server record before the listener opens.
struct TSvrSearchInfo {
  platform::StringList Searchable{
      {"dewey", "title", "author", "gmd", "series", "subject", "subtitle", "respillus", "notes"}};
  uint32_t LibVirtualID = 3;
};

class TDMcv {
 public:
  // An empty catalogue (root "root"), no listener.
  TDMcv();
  ~TDMcv();  // closes the listener first
  TDMcv(const TDMcv&) = delete;
  TDMcv& operator=(const TDMcv&) = delete;

  // ---- Catalogue ------------------------------------------------------------

  // Makes doc the catalogue and prepares its records. A nil document counts
  // as an empty catalogue.
  void LoadCatalogue(TXMLDoc doc);
  // Parses the file (UTF-8, or as its byte-order mark says) and loads it.
  // Throws EXMLError naming the file when it cannot be read or parsed.
  void LoadCatalogueFile(const std::string& fileName);
  // The catalogue document and the number of its records.
  TXMLDoc zXML() const;
  std::size_t RecordCount() const;

  // ---- Listener -------------------------------------------------------------

  // Starts HTTPsvr with HTTPsvrSettings (port 0 picks a free one), handing
  // GET requests to HTTPsvrCommandGet. Throws platform::HttpServerError
  // naming the port when it cannot listen. Opening an open listener first
  // closes it.
  void OpenListener();
  // Stops the listener after the requests under way are answered.
  void CloseListener();
  // The port listened on; 0 while closed.
  uint16_t ListenerPort() const;

  platform::HttpServerSettings HTTPsvrSettings;

  // ---- Search ---------------------------------------------------------------

  // The listener's GET event: answers "search" with the result document and
  // any other path with an empty one. An error while handling (a malformed
  // entity, for example) is swallowed and leaves the response's content
  // unset; only a failure to write the trace passes on to the listener.
  void HTTPsvrCommandGet(const platform::HttpRequest& ARequestInfo,
                         platform::HttpResponse& AResponseInfo);

  // One comparison of a query word with a field text in match mode 0..4
  // (whole word, word begins with, contains, field begins with, whole field);
  // any other mode never matches. Both are trimmed first and, unless
  // aCaseSensitive, upper-cased (ASCII letters); mode 4 always compares
  // without regard to case.
  static bool MatchText(std::string_view aWord, std::string_view aText, int aMode,
                        bool aCaseSensitive);
  // Clears aList and fills it with the words of aText: blank-separated
  // words keeping only the characters # $ ' + - . / 0-9 : A-Z [ ] _ a-z,
  // and double-quoted phrases kept whole.
  static void SplitWords(std::string_view aText, std::vector<std::string>& aList);
  // Decodes &amp; &lt; &gt; &quot; and numeric entities (&#65; &#x41; &#X41;
  // &#$41;); a UTF-16 surrogate pair written as two entities gives its one
  // character. Throws EInvalidEntity ("Invalid HTML encoded character (&x)
  // at position n", n counting characters from 1) for a malformed entity or
  // a code that is no character.
  static std::string DecodeEntities(std::string_view aText);

  // ---- Search inputs (set before the listener opens) -----------------------

  int32_t zIDbase = 0;    // added to the catalogue ids in results
  std::string zDispName;  // the collection's display name
  TDateTime zFileDT = 0;  // the data file's modification time at load
  TSvrSearchInfo zSvr;    // the server record's searchable fields and virtual library

 private:
  struct TCVRecord;
  struct TMatchRow;
  struct TCatalogue;
  struct TSearch;

  std::shared_ptr<const TCatalogue> Catalogue() const;
  void DoSearch(const platform::HttpRequest& ARequestInfo, const TXMLDoc& aResult);
  static bool MatchFields(const TSearch& aSearch, const TMatchRow& aRecord, std::string_view aWord);
  static void AddResource(pugi::xml_node aRoot, const TCVRecord& aRecord, const TSearch& aSearch);

  mutable platform::RWLock zLock;  // guards the catalogue pointer
  std::shared_ptr<const TCatalogue> fCatalogue;
  std::unique_ptr<platform::HttpServer> HTTPsvr;
};
