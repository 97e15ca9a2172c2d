// The server record's named properties: each reads or writes one element of
// the record document through the typed helpers of qxSvrInfo.cpp.
#include "qxConst.h"
#include "qxSvrInfo.h"

// Reads Communications/QXhosts through the lookup-only helper, so reading never adds a
// Communications section to the document. A record without that section returns the empty text.
std::string TSvrInfo::SVRiplist() const { return xxGetCommsStr("QXhosts"); }
// Unlike the getter, the setter goes through xxSetStr, which creates Communications when it is
// missing, so the first host or port write is what brings the section into being.
void TSvrInfo::SetSVRiplist(std::string_view v) { xxSetStr("Communications", "QXhosts", v); }
// The three port getters share xxGetCommsPort, each with its own default: QXcomms 16002, QXxml
// 16001, QXdb 16000. A missing element or section gives the default, so an empty record reports
// SVRport() == 16002.
uint16_t TSvrInfo::SVRport() const { return xxGetCommsPort("QXcomms", 16002); }
// Ports have no word-sized setter: the uint16_t widens to the int64_t of xxSetInt, so every value
// from 0 to 65535 is written unchanged.
void TSvrInfo::SetSVRport(uint16_t v) { xxSetInt("Communications", "QXcomms", v); }
uint16_t TSvrInfo::XMLport() const { return xxGetCommsPort("QXxml", 16001); }
void TSvrInfo::SetXMLport(uint16_t v) { xxSetInt("Communications", "QXxml", v); }
uint16_t TSvrInfo::DBport() const { return xxGetCommsPort("QXdb", 16000); }
void TSvrInfo::SetDBport(uint16_t v) { xxSetInt("Communications", "QXdb", v); }

// OpSys, CPU and SVR have getters only; their text reaches the Server section through the document
// itself, from Clear's local facts or from a loaded server record. DB is the one Server text with
// a setter.
std::string TSvrInfo::SVRopsys() const { return xxGetStr("Server", "OpSys", ""); }
std::string TSvrInfo::SVRcpu() const { return xxGetStr("Server", "CPU", ""); }
std::string TSvrInfo::SVRver() const { return xxGetStr("Server", "SVR", ""); }
std::string TSvrInfo::DBver() const { return xxGetStr("Server", "DB", ""); }
void TSvrInfo::SetDBver(std::string_view v) { xxSetStr("Server", "DB", v); }
uint32_t TSvrInfo::SVRramfree() const { return xxGetDWord("Server", "RAMfree", 0); }
// The uint32_t RAM figures also go through xxSetInt. Widening to int64_t keeps values above 2^31
// positive, and xxGetDWord returns them as uint32_t.
void TSvrInfo::SetSVRramfree(uint32_t v) { xxSetInt("Server", "RAMfree", v); }
uint32_t TSvrInfo::SVRramphys() const { return xxGetDWord("Server", "RAMphys", 0); }
void TSvrInfo::SetSVRramphys(uint32_t v) { xxSetInt("Server", "RAMphys", v); }

std::string TSvrInfo::SMTPfrom() const { return xxGetStr("System", "SMTPfrom", ""); }
void TSvrInfo::SetSMTPfrom(std::string_view v) { xxSetStr("System", "SMTPfrom", v); }
bool TSvrInfo::SVRready() const { return xxGetBool("System", "SVRready", false); }
void TSvrInfo::SetSVRready(bool v) { xxSetBool("System", "SVRready", v); }
int32_t TSvrInfo::LibCount() const { return xxGetInt("System", "CountLib", 0); }
void TSvrInfo::SetLibCount(int32_t v) { xxSetInt("System", "CountLib", v); }
int32_t TSvrInfo::PatCount() const { return xxGetInt("System", "CountPat", 0); }
void TSvrInfo::SetPatCount(int32_t v) { xxSetInt("System", "CountPat", v); }
int32_t TSvrInfo::ResCount() const { return xxGetInt("System", "CountRes", 0); }
void TSvrInfo::SetResCount(int32_t v) { xxSetInt("System", "CountRes", v); }
bool TSvrInfo::UsingPhotos() const { return xxGetBool("System", "UsingPhotos", false); }
void TSvrInfo::SetUsingPhotos(bool v) { xxSetBool("System", "UsingPhotos", v); }
bool TSvrInfo::UsingCovers() const { return xxGetBool("System", "UsingCovers", false); }
void TSvrInfo::SetUsingCovers(bool v) { xxSetBool("System", "UsingCovers", v); }
bool TSvrInfo::UsingCalendar() const { return xxGetBool("System", "UsingCalendar", false); }
void TSvrInfo::SetUsingCalendar(bool v) { xxSetBool("System", "UsingCalendar", v); }
bool TSvrInfo::StripPunctuation() const { return xxGetBool("System", "StripPunctuation", false); }
void TSvrInfo::SetStripPunctuation(bool v) { xxSetBool("System", "StripPunctuation", v); }
bool TSvrInfo::ForceUpperSubjects() const {
  return xxGetBool("System", "ForceUpperSubjects", false);
}
void TSvrInfo::SetForceUpperSubjects(bool v) { xxSetBool("System", "ForceUpperSubjects", v); }
// ShowQRcodes is an integer, not a flag: any int32_t is kept, and a missing element reads as 0.
int32_t TSvrInfo::ShowQRcodes() const { return xxGetInt("System", "ShowQRcodes", 0); }
void TSvrInfo::SetShowQRcodes(int32_t v) { xxSetInt("System", "ShowQRcodes", v); }
// The three status values are read as words through xxGetWord, with default 0, but are written
// through the wider xxSetInt like the ports.
uint16_t TSvrInfo::RebuildStatus() const { return xxGetWord("System", "StatusRebuild", 0); }
void TSvrInfo::SetRebuildStatus(uint16_t v) { xxSetInt("System", "StatusRebuild", v); }
uint16_t TSvrInfo::BackupStatus() const { return xxGetWord("System", "StatusBackup", 0); }
void TSvrInfo::SetBackupStatus(uint16_t v) { xxSetInt("System", "StatusBackup", v); }
uint16_t TSvrInfo::RestoreStatus() const { return xxGetWord("System", "StatusRestore", 0); }
void TSvrInfo::SetRestoreStatus(uint16_t v) { xxSetInt("System", "StatusRestore", v); }
// A date is kept as a real number: xxSetReal takes the TDateTime as a double, and xxGetReal
// returns a TDateTime, or 0 when LastBackup is missing.
TDateTime TSvrInfo::BackupLast() const { return xxGetReal("System", "LastBackup", 0); }
void TSvrInfo::SetBackupLast(TDateTime v) { xxSetReal("System", "LastBackup", v); }

// Each special library has a name element and an ID element. The name defaults are Main, Lost,
// Virtual and Workroom, and the Ordered name defaults to empty. The main library has no ID
// element, because LibMainID is fixed at 0 in the class.
std::string TSvrInfo::LibMainName() const { return xxGetStr("Libraries", "LibNameMain", "Main"); }
void TSvrInfo::SetLibMainName(std::string_view v) { xxSetStr("Libraries", "LibNameMain", v); }
std::string TSvrInfo::LibLostName() const { return xxGetStr("Libraries", "LibNameLost", "Lost"); }
void TSvrInfo::SetLibLostName(std::string_view v) { xxSetStr("Libraries", "LibNameLost", v); }
// The ID defaults run 1 (Lost), 2 (Ordered), 3 (Virtual) and 4 (Workroom), so an empty record
// gives each special library a distinct ID beside the main library's 0.
uint32_t TSvrInfo::LibLostID() const { return xxGetDWord("Libraries", "LibIDLost", 1); }
void TSvrInfo::SetLibLostID(uint32_t v) { xxSetInt("Libraries", "LibIDLost", v); }
std::string TSvrInfo::LibOrderedName() const { return xxGetStr("Libraries", "LibNameOrdered", ""); }
void TSvrInfo::SetLibOrderedName(std::string_view v) { xxSetStr("Libraries", "LibNameOrdered", v); }
uint32_t TSvrInfo::LibOrderedID() const { return xxGetDWord("Libraries", "LibIDOrdered", 2); }
void TSvrInfo::SetLibOrderedID(uint32_t v) { xxSetInt("Libraries", "LibIDOrdered", v); }
std::string TSvrInfo::LibVirtualName() const {
  return xxGetStr("Libraries", "LibNameVirtual", "Virtual");
}
void TSvrInfo::SetLibVirtualName(std::string_view v) { xxSetStr("Libraries", "LibNameVirtual", v); }
uint32_t TSvrInfo::LibVirtualID() const { return xxGetDWord("Libraries", "LibIDVirtual", 3); }
void TSvrInfo::SetLibVirtualID(uint32_t v) { xxSetInt("Libraries", "LibIDVirtual", v); }
std::string TSvrInfo::LibWorkroomName() const {
  return xxGetStr("Libraries", "LibNameWorkroom", "Workroom");
}
void TSvrInfo::SetLibWorkroomName(std::string_view v) {
  xxSetStr("Libraries", "LibNameWorkroom", v);
}
uint32_t TSvrInfo::LibWorkroomID() const { return xxGetDWord("Libraries", "LibIDWorkroom", 4); }
void TSvrInfo::SetLibWorkroomID(uint32_t v) { xxSetInt("Libraries", "LibIDWorkroom", v); }

// EnforceLDD and the LDD/DD dates share the Circulation section; ClampDueDate uses LDDglobal as
// the upper bound for a due date.
bool TSvrInfo::EnforceLDD() const { return xxGetBool("Circulation", "LDD_Enforce", false); }
void TSvrInfo::SetEnforceLDD(bool v) { xxSetBool("Circulation", "LDD_Enforce", v); }
// A missing LDD_GODD reads as 14, not 0, so a fresh record already has a gross-overdue period.
int32_t TSvrInfo::GrossOverDueDays() const { return xxGetInt("Circulation", "LDD_GODD", 14); }
void TSvrInfo::SetGrossOverDueDays(int32_t v) { xxSetInt("Circulation", "LDD_GODD", v); }
TDateTime TSvrInfo::LDDglobal() const { return xxGetReal("Circulation", "LDD_Global", 0); }
void TSvrInfo::SetLDDglobal(TDateTime v) { xxSetReal("Circulation", "LDD_Global", v); }
TDateTime TSvrInfo::DDterm() const { return xxGetReal("Circulation", "DD_Term", 0); }
void TSvrInfo::SetDDterm(TDateTime v) { xxSetReal("Circulation", "DD_Term", v); }
TDateTime TSvrInfo::DDsemester() const { return xxGetReal("Circulation", "DD_Semester", 0); }
void TSvrInfo::SetDDsemester(TDateTime v) { xxSetReal("Circulation", "DD_Semester", v); }
TDateTime TSvrInfo::DDyear() const { return xxGetReal("Circulation", "DD_Year", 0); }
void TSvrInfo::SetDDyear(TDateTime v) { xxSetReal("Circulation", "DD_Year", v); }

// The catalogue-service host defaults to the SCISserviceHost constant of qxConst.h. Port 7090 and
// database "voyager" are the other non-empty defaults, while id and pswd default to empty.
std::string TSvrInfo::SCIShost() const { return xxGetStr("SCIS", "Host", SCISserviceHost); }
void TSvrInfo::SetSCIShost(std::string_view v) { xxSetStr("SCIS", "Host", v); }
uint16_t TSvrInfo::SCISport() const { return xxGetWord("SCIS", "Port", 7090); }
void TSvrInfo::SetSCISport(uint16_t v) { xxSetInt("SCIS", "Port", v); }
std::string TSvrInfo::SCISdb() const { return xxGetStr("SCIS", "db", "voyager"); }
void TSvrInfo::SetSCISdb(std::string_view v) { xxSetStr("SCIS", "db", v); }
std::string TSvrInfo::SCISid() const { return xxGetStr("SCIS", "id", ""); }
void TSvrInfo::SetSCISid(std::string_view v) { xxSetStr("SCIS", "id", v); }
std::string TSvrInfo::SCISpswd() const { return xxGetStr("SCIS", "pswd", ""); }
void TSvrInfo::SetSCISpswd(std::string_view v) { xxSetStr("SCIS", "pswd", v); }

// Proxy and SCIS both use elements named Host and Port, but in separate sections, so they never
// overwrite each other; here user and pswd are spelled in lower case.
std::string TSvrInfo::ProxyHost() const { return xxGetStr("Proxy", "Host", ""); }
void TSvrInfo::SetProxyHost(std::string_view v) { xxSetStr("Proxy", "Host", v); }
uint16_t TSvrInfo::ProxyPort() const { return xxGetWord("Proxy", "Port", 0); }
void TSvrInfo::SetProxyPort(uint16_t v) { xxSetInt("Proxy", "Port", v); }
std::string TSvrInfo::ProxyUser() const { return xxGetStr("Proxy", "user", ""); }
void TSvrInfo::SetProxyUser(std::string_view v) { xxSetStr("Proxy", "user", v); }
std::string TSvrInfo::ProxyPswd() const { return xxGetStr("Proxy", "pswd", ""); }
void TSvrInfo::SetProxyPswd(std::string_view v) { xxSetStr("Proxy", "pswd", v); }

// SIP2 starts disabled on port 7060, yet checkin and sensitise default to true, so a missing
// element turns those two on.
bool TSvrInfo::SIP2enabled() const { return xxGetBool("SIP2", "enabled", false); }
void TSvrInfo::SetSIP2enabled(bool v) { xxSetBool("SIP2", "enabled", v); }
uint16_t TSvrInfo::SIP2port() const { return xxGetWord("SIP2", "Port", 7060); }
void TSvrInfo::SetSIP2port(uint16_t v) { xxSetInt("SIP2", "Port", v); }
bool TSvrInfo::SIP2checkin() const { return xxGetBool("SIP2", "checkin", true); }
void TSvrInfo::SetSIP2checkin(bool v) { xxSetBool("SIP2", "checkin", v); }
bool TSvrInfo::SIP2sensitise() const { return xxGetBool("SIP2", "sensitise", true); }
void TSvrInfo::SetSIP2sensitise(bool v) { xxSetBool("SIP2", "sensitise", v); }
std::string TSvrInfo::SIP2clients() const { return xxGetStr("SIP2", "clients", ""); }
void TSvrInfo::SetSIP2clients(std::string_view v) { xxSetStr("SIP2", "clients", v); }

// ---- Indexed properties ----

namespace {
// Concatenates two views into a new string. The indexed properties build their element names with
// it: Joined("Book", "_Days") gives "Book_Days".
std::string Joined(std::string_view a, std::string_view b) {
  return std::string(a) + std::string(b);
}
}  // namespace

// The element is <table>_<field> in DisplayName, and the field itself is the default, so an
// unnamed field shows as it is: DisplayName("Res", "Title") returns "Title" until
// DisplayName/Res_Title is set.
std::string TSvrInfo::DisplayName(std::string_view aTable, std::string_view aField) const {
  return xxGetStr("DisplayName", Joined(aTable, "_") + std::string(aField), aField);
}
void TSvrInfo::SetDisplayName(std::string_view aTable, std::string_view aField,
                              std::string_view v) {
  xxSetStr("DisplayName", Joined(aTable, "_") + std::string(aField), v);
}
// MaxDays and MaxRes keep one element per type under Default, named <type>_Days and <type>_Res.
// Both read as 0 when missing.
int32_t TSvrInfo::MaxDays(std::string_view aType) const {
  return xxGetInt("Default", Joined(aType, "_Days"), 0);
}
void TSvrInfo::SetMaxDays(std::string_view aType, int32_t v) {
  xxSetInt("Default", Joined(aType, "_Days"), v);
}
int32_t TSvrInfo::MaxRes(std::string_view aType) const {
  return xxGetInt("Default", Joined(aType, "_Res"), 0);
}
void TSvrInfo::SetMaxRes(std::string_view aType, int32_t v) {
  xxSetInt("Default", Joined(aType, "_Res"), v);
}
// Import mappings are keyed by format as PatImport_<format> and ResImport_<format> in Mapping,
// with an empty default.
std::string TSvrInfo::PatImportMapping(std::string_view aFormat) const {
  return xxGetStr("Mapping", Joined("PatImport_", aFormat), "");
}
void TSvrInfo::SetPatImportMapping(std::string_view aFormat, std::string_view v) {
  xxSetStr("Mapping", Joined("PatImport_", aFormat), v);
}
std::string TSvrInfo::ResImportMapping(std::string_view aFormat) const {
  return xxGetStr("Mapping", Joined("ResImport_", aFormat), "");
}
void TSvrInfo::SetResImportMapping(std::string_view aFormat, std::string_view v) {
  xxSetStr("Mapping", Joined("ResImport_", aFormat), v);
}
// The year becomes part of the element name through std::to_string: Calendar(2025) reads
// Calendar/Y2025, and returns empty when that year has no day map.
std::string TSvrInfo::Calendar(int aYear) const {
  return xxGetStr("Calendar", Joined("Y", std::to_string(aYear)), "");
}
void TSvrInfo::SetCalendar(int aYear, std::string_view v) {
  xxSetStr("Calendar", Joined("Y", std::to_string(aYear)), v);
}
