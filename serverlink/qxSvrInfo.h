// The client-side picture of the library server's configuration: where the
// server is (addresses and ports), its special libraries, searchable fields,
// circulation defaults, catalogue-service, SIP2 and proxy settings, opening
// calendars, display names, import mappings and the external search engines
// registered with it. Everything lives in one XML document laid out as the
// server's own record ("info" replies load into it whole); only the server
// address in use, the 32 collection names and six field lists are kept
// beside it. The record converts to and from XML text, a configuration file
// and a one-line "key=value|..." text.
//
// Every property reads or writes one element "section/element" of the
// document; a getter returns its default when the element is missing. Most
// properties create their section (empty, appended) when it is missing; the
// four "Communications" getters only look it up.
//
// Ownership: qxSvrInfoInit() creates the process-wide SvrInfo and
// qxSvrInfoFinal() frees it. A record owns its private clock QXclock, which
// ticks on the thread that created the record: destroy the record there.
//
// Thread-safety: every property access and every whole-document operation
// (Clear, CopyFrom, the XML and configuration-file forms) runs under the XML
// lock (XMLlock), reads on its read side and changes on its write side, so
// readers on other threads never see a document half replaced. A sequence of
// accesses is not atomic. Needs qcXMLutilsInit().
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "DateTime.h"
#include "StringList.h"
#include "qcSystemClock.h"
#include "qcXMLutils.h"

// A text that does not convert to the type asked for.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TSvrInfo {
 public:
  // An empty "root" document, the clock and the lists, then Clear.
  TSvrInfo();
  ~TSvrInfo();
  TSvrInfo(const TSvrInfo&) = delete;
  TSvrInfo& operator=(const TSvrInfo&) = delete;

  // Resets the clock to now, the lists and collection names to their
  // defaults, and the document to the default record.
  void Clear();
  // Replaces the document's content by a copy of the source's document
  // element; the address in use, collection names and lists stay. A source
  // without a document element leaves the document empty.
  void CopyFrom(const TXMLDoc& aSource);

  // The one-line text form "key=value|key=value...". The setter applies the
  // entries it knows, in a fixed order; it throws EConvertError when "SVR",
  // "EnforceLDD", "UsingPhotos" or "UsingCovers" is missing or not a boolean
  // text, leaving the entries before it applied.
  std::string Text() const;
  void SetText(std::string_view aText);

  // The XML form: the document, with the collection names and five lists
  // written into its "Lists" section first. The setter parses the text as the
  // new document and reads the names and lists back from "Lists"; on text
  // that does not parse it throws EXMLError and the record is unchanged.
  std::string XML();
  void SetXML(std::string_view aText);

  // The configuration-file form: the same document, with all six lists.
  // Load throws EXMLError on a missing or malformed file (record unchanged);
  // Save throws EXMLError when the file cannot be written.
  void LoadFromCFG(const std::string& aFileName);
  void SaveToCFG(const std::string& aFileName);

  // Generic access to any "section/key" (the section is created when
  // missing). The getters take the default in aValue and return the value in
  // it. A list is kept as items separated by U+001E.
  void GetStr(std::string_view aSection, std::string_view aKey, std::string& aValue) const;
  void SetStr(std::string_view aSection, std::string_view aKey, std::string_view aValue);
  void GetInt(std::string_view aSection, std::string_view aKey, int32_t& aValue) const;
  void SetInt(std::string_view aSection, std::string_view aKey, int32_t aValue);
  void GetReal(std::string_view aSection, std::string_view aKey, float& aValue) const;
  void SetReal(std::string_view aSection, std::string_view aKey, float aValue);
  void GetBool(std::string_view aSection, std::string_view aKey, bool& aValue) const;
  void SetBool(std::string_view aSection, std::string_view aKey, bool aValue);
  void GetList(std::string_view aSection, std::string_view aKey,
               platform::StringList& aValue) const;
  void SetList(std::string_view aSection, std::string_view aKey,
               const platform::StringList& aValue);

  // External search engines, one "External/Engine" element each, found by
  // name without regard to case.
  void ClearExternalEngines();
  // Rewrites the engine of that name, or appends a new one.
  void AddExternalEngine(std::string_view aName, uint16_t aType, std::string_view aIP,
                         uint16_t aPort);
  // False, leaving the outputs untouched, when no engine has that name;
  // otherwise fills type (default 1), IP ("127.0.0.1") and port (16003).
  bool GetExternalEngine(std::string_view aName, uint16_t& aType, std::string& aIP,
                         uint16_t& aPort) const;

  // A due date as the text form stores it: a date before EarliestDate becomes
  // now, then a date after LDDglobal becomes LDDglobal.
  TDateTime ClampDueDate(TDateTime aDate) const;

  // The server's clock: now after Clear, or the text form's "CLOCK" until
  // its next tick.
  TClock& QXclock() const { return *zClock; }

  // Collection names, aIndex 1..32; std::out_of_range outside.
  std::string CollNames(int aIndex) const;
  void SetCollNames(int aIndex, std::string_view aValue);

  // The field lists (copies), all compared without regard to case.
  platform::StringList Searchable() const;
  void SetSearchable(const platform::StringList& aValue);
  platform::StringList SearchDetail() const;
  void SetSearchDetail(const platform::StringList& aValue);
  platform::StringList SearchMulti() const;
  void SetSearchMulti(const platform::StringList& aValue);
  platform::StringList CopyFields() const;
  void SetCopyFields(const platform::StringList& aValue);
  platform::StringList BibFields() const;
  void SetBibFields(const platform::StringList& aValue);
  platform::StringList StopWords() const;
  void SetStopWords(const platform::StringList& aValue);

  // ---- Properties: "section/element", default when missing ----

  std::string SVRip() const;  // the address in use; not in the document
  void SetSVRip(std::string_view aValue);
  std::string SVRiplist() const;  // Communications/QXhosts, ""
  void SetSVRiplist(std::string_view aValue);
  uint16_t SVRport() const;  // Communications/QXcomms, 16002
  void SetSVRport(uint16_t aValue);
  uint16_t XMLport() const;  // Communications/QXxml, 16001
  void SetXMLport(uint16_t aValue);
  uint16_t DBport() const;  // Communications/QXdb, 16000
  void SetDBport(uint16_t aValue);

  std::string SVRopsys() const;  // Server/OpSys, ""
  std::string SVRcpu() const;    // Server/CPU, ""
  std::string SVRver() const;    // Server/SVR, ""
  std::string DBver() const;     // Server/DB, ""
  void SetDBver(std::string_view aValue);
  uint32_t SVRramfree() const;  // Server/RAMfree, 0
  void SetSVRramfree(uint32_t aValue);
  uint32_t SVRramphys() const;  // Server/RAMphys, 0
  void SetSVRramphys(uint32_t aValue);

  std::string SMTPfrom() const;  // System/SMTPfrom, ""
  void SetSMTPfrom(std::string_view aValue);
  bool SVRready() const;  // System/SVRready, false
  void SetSVRready(bool aValue);
  int32_t LibCount() const;  // System/CountLib, 0
  void SetLibCount(int32_t aValue);
  int32_t PatCount() const;  // System/CountPat, 0
  void SetPatCount(int32_t aValue);
  int32_t ResCount() const;  // System/CountRes, 0
  void SetResCount(int32_t aValue);
  bool UsingPhotos() const;  // System/UsingPhotos, false
  void SetUsingPhotos(bool aValue);
  bool UsingCovers() const;  // System/UsingCovers, false
  void SetUsingCovers(bool aValue);
  bool UsingCalendar() const;  // System/UsingCalendar, false
  void SetUsingCalendar(bool aValue);
  bool StripPunctuation() const;  // System/StripPunctuation, false
  void SetStripPunctuation(bool aValue);
  bool ForceUpperSubjects() const;  // System/ForceUpperSubjects, false
  void SetForceUpperSubjects(bool aValue);
  int32_t ShowQRcodes() const;  // System/ShowQRcodes, 0
  void SetShowQRcodes(int32_t aValue);
  uint16_t RebuildStatus() const;  // System/StatusRebuild, 0
  void SetRebuildStatus(uint16_t aValue);
  uint16_t BackupStatus() const;  // System/StatusBackup, 0
  void SetBackupStatus(uint16_t aValue);
  uint16_t RestoreStatus() const;  // System/StatusRestore, 0
  void SetRestoreStatus(uint16_t aValue);
  TDateTime BackupLast() const;  // System/LastBackup, 0
  void SetBackupLast(TDateTime aValue);

  std::string LibMainName() const;  // Libraries/LibNameMain, "Main"
  void SetLibMainName(std::string_view aValue);
  int32_t LibMainID() const { return 0; }
  std::string LibLostName() const;  // Libraries/LibNameLost, "Lost"
  void SetLibLostName(std::string_view aValue);
  uint32_t LibLostID() const;  // Libraries/LibIDLost, 1
  void SetLibLostID(uint32_t aValue);
  std::string LibOrderedName() const;  // Libraries/LibNameOrdered, ""
  void SetLibOrderedName(std::string_view aValue);
  uint32_t LibOrderedID() const;  // Libraries/LibIDOrdered, 2
  void SetLibOrderedID(uint32_t aValue);
  std::string LibVirtualName() const;  // Libraries/LibNameVirtual, "Virtual"
  void SetLibVirtualName(std::string_view aValue);
  uint32_t LibVirtualID() const;  // Libraries/LibIDVirtual, 3
  void SetLibVirtualID(uint32_t aValue);
  std::string LibWorkroomName() const;  // Libraries/LibNameWorkroom, "Workroom"
  void SetLibWorkroomName(std::string_view aValue);
  uint32_t LibWorkroomID() const;  // Libraries/LibIDWorkroom, 4
  void SetLibWorkroomID(uint32_t aValue);

  bool EnforceLDD() const;  // Circulation/LDD_Enforce, false
  void SetEnforceLDD(bool aValue);
  int32_t GrossOverDueDays() const;  // Circulation/LDD_GODD, 14
  void SetGrossOverDueDays(int32_t aValue);
  TDateTime LDDglobal() const;  // Circulation/LDD_Global, 0
  void SetLDDglobal(TDateTime aValue);
  TDateTime DDterm() const;  // Circulation/DD_Term, 0
  void SetDDterm(TDateTime aValue);
  TDateTime DDsemester() const;  // Circulation/DD_Semester, 0
  void SetDDsemester(TDateTime aValue);
  TDateTime DDyear() const;  // Circulation/DD_Year, 0
  void SetDDyear(TDateTime aValue);

  std::string SCIShost() const;  // SCIS/Host, SCISserviceHost
  void SetSCIShost(std::string_view aValue);
  uint16_t SCISport() const;  // SCIS/Port, 7090
  void SetSCISport(uint16_t aValue);
  std::string SCISdb() const;  // SCIS/db, "voyager"
  void SetSCISdb(std::string_view aValue);
  std::string SCISid() const;  // SCIS/id, ""
  void SetSCISid(std::string_view aValue);
  std::string SCISpswd() const;  // SCIS/pswd, ""
  void SetSCISpswd(std::string_view aValue);

  std::string ProxyHost() const;  // Proxy/Host, ""
  void SetProxyHost(std::string_view aValue);
  uint16_t ProxyPort() const;  // Proxy/Port, 0
  void SetProxyPort(uint16_t aValue);
  std::string ProxyUser() const;  // Proxy/user, ""
  void SetProxyUser(std::string_view aValue);
  std::string ProxyPswd() const;  // Proxy/pswd, ""
  void SetProxyPswd(std::string_view aValue);

  bool SIP2enabled() const;  // SIP2/enabled, false
  void SetSIP2enabled(bool aValue);
  uint16_t SIP2port() const;  // SIP2/Port, 7060
  void SetSIP2port(uint16_t aValue);
  bool SIP2checkin() const;  // SIP2/checkin, true
  void SetSIP2checkin(bool aValue);
  bool SIP2sensitise() const;  // SIP2/sensitise, true
  void SetSIP2sensitise(bool aValue);
  std::string SIP2clients() const;  // SIP2/clients, ""
  void SetSIP2clients(std::string_view aValue);

  // Indexed properties.
  std::string DisplayName(std::string_view aTable, std::string_view aField) const;  // the field
  void SetDisplayName(std::string_view aTable, std::string_view aField, std::string_view aValue);
  int32_t MaxDays(std::string_view aType) const;  // Default/<type>_Days, 0
  void SetMaxDays(std::string_view aType, int32_t aValue);
  int32_t MaxRes(std::string_view aType) const;  // Default/<type>_Res, 0
  void SetMaxRes(std::string_view aType, int32_t aValue);
  std::string PatImportMapping(std::string_view aFormat) const;  // Mapping/PatImport_<format>
  void SetPatImportMapping(std::string_view aFormat, std::string_view aValue);
  std::string ResImportMapping(std::string_view aFormat) const;  // Mapping/ResImport_<format>
  void SetResImportMapping(std::string_view aFormat, std::string_view aValue);
  // Calendar/Y<year>: 92 hex digits, bit n set when day n of the year is closed.
  std::string Calendar(int aYear) const;
  void SetCalendar(int aYear, std::string_view aValue);

 private:
  template <class F>
  auto xxRead(std::string_view aSection, F aRead) const;
  template <class F>
  auto xxFindRead(std::string_view aSection, F aRead) const;
  template <class F>
  void xxWrite(std::string_view aSection, F aWrite);

  std::string xxGetStr(std::string_view aSection, std::string_view aKey,
                       std::string_view aDef) const;
  int32_t xxGetInt(std::string_view aSection, std::string_view aKey, int32_t aDef) const;
  uint16_t xxGetWord(std::string_view aSection, std::string_view aKey, uint16_t aDef) const;
  uint32_t xxGetDWord(std::string_view aSection, std::string_view aKey, uint32_t aDef) const;
  bool xxGetBool(std::string_view aSection, std::string_view aKey, bool aDef) const;
  TDateTime xxGetReal(std::string_view aSection, std::string_view aKey, TDateTime aDef) const;
  void xxSetStr(std::string_view aSection, std::string_view aKey, std::string_view aValue);
  void xxSetInt(std::string_view aSection, std::string_view aKey, int64_t aValue);
  void xxSetBool(std::string_view aSection, std::string_view aKey, bool aValue);
  void xxSetReal(std::string_view aSection, std::string_view aKey, double aValue);
  // "Communications" is only looked up, never created, by these.
  std::string xxGetCommsStr(std::string_view aKey) const;
  uint16_t xxGetCommsPort(std::string_view aKey, uint16_t aDef) const;

  void xxClearDocument();
  void xxWriteLists(bool aAllLists);
  void xxReadLists(bool aAllLists);
  void xxReplaceDocument(TXMLDoc aDoc, bool aAllLists);
  int FindEngine(std::string_view aName) const;  // needs the read lock

  TXMLDoc zXML;
  std::string zSvrIP;
  std::unique_ptr<TClock> zClock;
  std::array<std::string, 32> zCollNames;
  platform::StringList zSearchable;
  platform::StringList zSearchDetail;
  platform::StringList zSearchMulti;
  platform::StringList zCopyFields;
  platform::StringList zBibFields;
  platform::StringList zStopWords;
};

// The day map of a year with every Saturday and Sunday closed.
std::string WeekendDayMap(int aYear);

// What Clear writes about the local machine and the running program into the
// "Server" section: the operating-system version, the processor description
// and the program's build version. qxSvrInfoInit sets them; empty before.
struct TSvrLocalFacts {
  std::string OSVersion;
  std::string CPUName;
  std::string BuildVersion;
};
// Sets the facts for every record cleared from now on; any thread.
void qxSvrInfoSetLocalFacts(TSvrLocalFacts aFacts);

// The process-wide record; null outside qxSvrInfoInit() .. qxSvrInfoFinal().
extern TSvrInfo* SvrInfo;

// Creates SvrInfo on the calling thread unless it exists, after taking the
// local facts from qcSystemInfo (OSVersion, CPUName, AppVersion's build
// version). Needs qcXMLutilsInit() and, for the facts, qcSystemInfoInit().
void qxSvrInfoInit();
// Frees SvrInfo; call on the thread that created it.
void qxSvrInfoFinal();
