// The data module's life: creation, the start-up sequence its timer drives,
// the registration cycle with the reload of a changed data file, and the
// status texts the run loop publishes.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <string>

#include "QX8_ClickView_DM.h"
#include "Text.h"
#include "qcConsoleUtils.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qcSystemTools.h"
#include "qxComms.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

TDMcv* DMcv = nullptr;

namespace {

using namespace std::chrono_literals;

const std::string kRule(60, '-');
constexpr char kSection[] = "QX8_CVFservice";
constexpr auto kStartDelay = 3000ms;
const std::string kStillServing = "   the catalogue loaded before stays in use";
constexpr char kStampFormat[] = "yyyy mm dd hh:nn:ss";

// The listener's threads: one per connection, unless the environment
// variable CVSEARCH_THREADS gives a number of pooled threads (1 to 64), as
// the benchmarks set it to measure how the search scales.
unsigned ListenerThreads() {
  const char* value = std::getenv("CVSEARCH_THREADS");
  const int32_t n = value ? platform::toInt32Def(value, 0) : 0;
  return n >= 1 && n <= 64 ? static_cast<unsigned>(n) : 0;
}

}  // namespace

std::unique_ptr<TDMcv> TDMcv::Create() {
  auto module = std::make_unique<TDMcv>();
  module->DataModuleCreate();
  return module;
}

void TDMcv::DataModuleCreate() {
  AppIniFile = AddinIniFile;
  AppState->Enter(3);
  if (AppState->AppMode() == amWinService) fOwnClock = std::make_unique<TClock>();
  Timer = std::make_unique<platform::Timer>([this] { TimerTimer(); }, kStartDelay, true);
}

void TDMcv::DataModuleDestroy() {
  if (fMinuteEvent != 0 && MinuteClock()) MinuteClock()->RemoveEvent(fMinuteEvent);
  fMinuteEvent = 0;
  if (fReload.valid()) fReload.wait();
  fStopIndex = true;
  WaitForIndex();
  CloseListener();
  Timer.reset();
  fOwnClock.reset();
}

TClock* TDMcv::MinuteClock() const { return fOwnClock ? fOwnClock.get() : SysClock; }

void TDMcv::ReadServerSettings() {
  SvrInfo->SetSVRip(INIgetString(CommsIniFile, "QXsvr", "SVRip", "127.0.0.1"));
  SvrInfo->SetXMLport(
      static_cast<uint16_t>(INIgetInteger(CommsIniFile, "QXsvr", "XMLport", 16001)));
  SvrInfo->SetSVRport(
      static_cast<uint16_t>(INIgetInteger(CommsIniFile, "QXsvr", "SVRport", 16002)));
}

void TDMcv::ReadEngineSettings() {
  if (INIgetBoolean(AddinIniFile, "QX", "Tracing", false))
    AppLog->TraceOn();
  else
    AppLog->TraceOff();
  zFile = INIgetString(AddinIniFile, kSection, "DataFile", "");
  zCheckMin = INIgetInteger(AddinIniFile, kSection, "Cycle", 15);
  zDispName = INIgetString(AddinIniFile, kSection, "Name", "ClickView");
  // Connections one client address may hold at once; the library server is
  // one address and needs a handful.
  HTTPsvrSettings.connectionsPerAddress = static_cast<unsigned>(std::clamp(
      INIgetInteger(AddinIniFile, kSection, "ClientConnections",
                    static_cast<int32_t>(platform::HttpServerSettings{}.connectionsPerAddress)),
      int32_t{1}, static_cast<int32_t>(HTTPsvrSettings.connectionLimit)));
  zIDbase = EnginePort * 1000000;
  EnginePort = static_cast<uint16_t>(EnginePort + SvrInfo->XMLport());
  if (zCheckMin < 2) zCheckMin = 2;
}

void TDMcv::LogSummary() {
  AppLog->Log(2, kRule);
  AppLog->Log(2, "   EXE      : " + ExeFolder + "/" + ExeName);
  AppLog->Log(2, "   INI      : " + AddinIniFile);
  AppLog->Log(2, "   LOG      : " + AppLog->FileName());
  AppLog->Log(2, "   QX8-SVR  : " + SvrInfo->SVRip());
  AppLog->Log(2, "   QX8-Port : " + std::to_string(SvrInfo->XMLport()));
  AppLog->Log(2, kRule);
  AppLog->Log(2, "   ClickView");
  AppLog->Log(2, "      file  : " + zFile);
  AppLog->Log(2, "      port  : " + std::to_string(EnginePort));
  AppLog->Log(2, kRule);
  if (AppLog->Tracing()) {
    AppLog->Log(2, "TRACE logging is ENABLED");
    AppLog->SingleLine();
  }
}

TDMcv::TStop TDMcv::LoadDataFile() {
  // Read again on every try: a file named only after a failed try counts.
  zFile = INIgetString(AddinIniFile, kSection, "DataFile", "");
  if (zFile.empty()) return {1, "ERROR  : Data file not specified"};
  const TFileVersion version = FileVersion(zFile);
  if (!version.Exists) return {1, "ERROR  : Data file missing"};
  // A file that did not load is tried again only once it has changed.
  if (zFile == fFailedFile && version == fFileSeen) return fStartCause;
  fFileSeen = version;
  fFailedFile = zFile;
  AppLog->Log(2, "Loading data");
  try {
    LoadCatalogueFile(zFile);
  } catch (const std::exception& e) {
    return {0, std::string("ERROR  : Data file not loaded : ") + e.what()};
  }
  fFailedFile.clear();
  AppLog->Log(2, "   ROOT    : " + RootName());
  AppLog->Log(2, "   records : " + std::to_string(RootNodeCount()));
  return {};
}

TDMcv::TStop TDMcv::StartListener() {
  zSvr.Searchable = SvrInfo->Searchable();
  zSvr.LibVirtualID = SvrInfo->LibVirtualID();
  HTTPsvrSettings.port = EnginePort;
  HTTPsvrSettings.workerThreads = ListenerThreads();
  try {
    OpenListener();
  } catch (const std::exception& e) {
    return {0, std::string("ERROR  : Listener not started : ") + e.what()};
  }
  return {};
}

void TDMcv::StartStopped(const TStop& aStop) {
  if (aStop.Text == fStartCause.Text) return;  // told already
  fStartCause = aStop;
  AppLog->Log(aStop.Level, aStop.Text);
}

void TDMcv::TimerTimer() {
  Timer->setEnabled(false);
  AppState->Enter(4);
  // A start-up that stops at a step goes on from there at each whole minute.
  if (fMinuteEvent == 0) {
    if (TClock* clock = MinuteClock())
      fMinuteEvent = clock->AddOnMinute([this](void*) { OnMinute(); });
  }
  ContinueStartUp();
}

void TDMcv::ContinueStartUp() {
  if (fStarting) return;  // a minute that falls inside a step waits for the next
  fStarting = true;
  struct TStartingScope {
    bool& fFlag;
    ~TStartingScope() { fFlag = false; }
  } scope{fStarting};
  TStop stop;
  try {
    stop = StartSteps();
  } catch (const std::exception& e) {
    stop = {0, std::string("ERROR  : ") + e.what()};  // settings that cannot be read or written
  }
  if (!stop.Text.empty()) StartStopped(stop);
}

TDMcv::TStop TDMcv::StartSteps() {
  if (fStartStep == TStartStep::Server) {
    ReadServerSettings();
    if (!Comms->CheckComms()) {
      // The check has asked the application to end; the timer is there for
      // a run that goes on all the same.
      AppLog->Log(0, "QXv8 Server did NOT respond");
      Timer->setInterval(Timer->interval() * 2);
      Timer->setEnabled(true);
      return {};
    }
    fStartStep = TStartStep::Settings;
  }
  if (fStartStep == TStartStep::Settings) {
    ReadEngineSettings();
    LogSummary();
    fStartStep = TStartStep::DataFile;
  }
  if (fStartStep == TStartStep::DataFile) {
    if (TStop stop = LoadDataFile(); !stop.Text.empty()) return stop;
    fStartStep = TStartStep::Listener;
  }
  if (fStartStep == TStartStep::Listener) {
    if (TStop stop = StartListener(); !stop.Text.empty()) return stop;
    fStartStep = TStartStep::Done;
  }
  // The server hears of the engine only once its port answers.
  bool registered = Comms->XMLexternal(2, zDispName, LocalIPs, EnginePort);
  AppLog->Log(2, registered ? "  Registered OK" : "  Registeration FAILED");
  AppLog->Log(2, kRule);
  fStartCause = {};
  AppState->Enter(8);
  AppLog->TraceOn();
  return {};
}

void TDMcv::OnMinute() {
  if (fStartStep != TStartStep::Done) {
    // While the timer is armed, the server check retries on its own time.
    if (!Timer->enabled()) ContinueStartUp();
    return;
  }
  // The registration goes out whether or not the log can be written.
  bool traced = false;
  try {
    AppLog->TraceInto("OnMinute");
    traced = true;
  } catch (const std::exception&) {
  }
  try {
    if (--zCheckTick < 1) {
      zCheckTick = zCheckMin;
      Comms->XMLexternal(1, zDispName, SvrInfo->SVRip(), EnginePort);
      CheckDataFile();
    }
  } catch (...) {
    if (traced) AppLog->TraceOutOf();
    throw;
  }
  if (traced) AppLog->TraceOutOf();
}

// ---- Reload -------------------------------------------------------------------

// One look at the file, so that its time and size belong together.
TDMcv::TFileVersion TDMcv::FileVersion(const std::string& aFileName) {
  struct stat info {};
  if (::stat(aFileName.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  TFileVersion version;
  version.Exists = true;
  version.Time = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  version.Size = static_cast<std::uintmax_t>(info.st_size);
  return version;
}

// A file that failed to load is not tried again until it changes: a file
// caught while the exporter writes it changes again when the exporter goes
// on, and a file that is simply broken would only fill the log every cycle.
void TDMcv::CheckDataFile() {
  if (fReload.valid()) {
    if (fReload.wait_for(0ms) != std::future_status::ready) return;  // one load at a time
    fReload.get();
  }
  const TFileVersion version = FileVersion(zFile);
  if (version == fFileSeen) return;
  if (!version.Exists) {
    fFileSeen = version;
    AppLog->Log(1, "ERROR  : Data file missing\x13" + kStillServing);
    return;
  }
  fReload = std::async(std::launch::async, [this, file = zFile] { ReloadDataFile(file); });
  fFileSeen = version;
}

void TDMcv::ReloadDataFile(const std::string& aFileName) {
  std::string report;
  try {
    LoadCatalogueFile(aFileName);
    TDateTime fileDT = 0;
    Catalogue(fileDT);
    report = "Data file reloaded\x13   file    : " + aFileName + "\x13   ROOT    : " + RootName() +
             "\x13   records : " + std::to_string(RootNodeCount()) +
             "\x13   dt      : " + platform::formatDateTime(kStampFormat, fileDT);
  } catch (const std::exception& e) {
    report = std::string("ERROR  : Data file not reloaded : ") + e.what() + "\x13" + kStillServing;
  } catch (...) {
    report = "ERROR  : Data file not reloaded\x13" + kStillServing;
  }
  try {
    AppLog->Log(1, report);
  } catch (...) {
    // The log's folder may be gone; the catalogue is served all the same.
  }
}

std::string TDMcv::Status() const {
  switch (AppState->State()) {
    case 1:
      return "Unknown";
    case 2:
      return "Starting";
    case 3:
      return "Initialising";
    case 4:
      return "Connecting";
    case 5:
      return "Loading";
    case 8:
      return "Ready";
    case 9:
      return "Working";
    case 10:
      return "Searching";
    case 11:
      return "Aborting";
    case 12:
      return "Closing";
    default:
      return AppState->Text();
  }
}

void TDMcv::LogServiceStatus() { AppLog->Log(1, Status()); }

void TDMcv::ResetStatus() { AppState->Enter(1); }

void TDMcv::ShutDown() { AppState->Enter(12); }

void TDMcv::LogAlert(int /*Level*/, const std::string& msg) {
  // The log's queued lines come first, so the console keeps the order.
  if (AppLog != nullptr) {
    try {
      AppLog->Flush();
    } catch (const std::exception&) {
      // A failed save is the log's to raise to its next writer.
    }
  }
  ConsoleWriteLn(msg);
}

TDateTime TDMcv::FileDateTime(const std::string& aFileName) const {
  return ::FileDateTime(aFileName);
}
