// Entry of the manager program: brings the shared units up in the program's
// start-up order, then shows the manager window to an administrator and
// refuses everyone else.
#include <QApplication>
#include <QProxyStyle>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "QX8_ClickviewMgr_main.h"
#include "qcLog.h"
#include "qcSystemClock.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxSvrInfo.h"
#include "qxVars.h"

namespace {

// The units of the manager, in start-up order; they finish in reverse. The
// INI settings, the server-link constants and the system tools need no
// start-up; the manager has no command line and no server client.
struct TUnit {
  void (*Init)();
  void (*Final)();
};
constexpr TUnit kUnits[] = {
    {qcSystemClockInit, qcSystemClockFinal},  // SysClock
    {qcXMLutilsInit, qcXMLutilsFinal},        // XMLlock
    {qcSystemInfoInit, qcSystemInfoFinal},    // folders, names, AppState, AppVersion
    {qcLogInit, qcLogFinal},                  // AppLog
    {qxVarsInit, qxVarsFinal},                // folders, AddinIniFile, log opened
    {qxSvrInfoInit, qxSvrInfoFinal},          // SvrInfo
};

// Brings the units up in order and takes those that came up down again in
// reverse order. A unit that fails to come up ends the start-up; Error()
// then holds its message.
class TUnitsUp {
 public:
  TUnitsUp() {
    try {
      for (const TUnit& unit : kUnits) {
        unit.Init();
        ++zUp;
      }
    } catch (const std::exception& e) {
      zError = e.what();
    }
  }
  ~TUnitsUp() {
    while (zUp > 0) kUnits[--zUp].Final();
  }
  TUnitsUp(const TUnitsUp&) = delete;
  TUnitsUp& operator=(const TUnitsUp&) = delete;

  const std::string& Error() const { return zError; }

 private:
  std::size_t zUp = 0;
  std::string zError;
};

const char kUserModeMessage[] =
    "Running in \"User\" mode\nYou must use \"Run as Administrator\"\nCannot continue";

// Hints show 100 ms after the pointer comes to rest.
class THintStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint aHint, const QStyleOption* aOption, const QWidget* aWidget,
                QStyleHintReturn* aReturn) const override {
    if (aHint == SH_ToolTip_WakeUpDelay) return 100;
    return QProxyStyle::styleHint(aHint, aOption, aWidget, aReturn);
  }
};

bool HasEnv(const char* aName) {
  const char* value = std::getenv(aName);
  return value != nullptr && *value != '\0';
}

// Whether a GUI application can be made at all: a platform chosen
// explicitly, or a display to connect to.
bool CanStartGui() {
  return HasEnv("QT_QPA_PLATFORM") || HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY");
}

// Whether the GUI platform shows windows to someone.
bool ShowsWindows() {
  const QString platform = QGuiApplication::platformName();
  return platform != "offscreen" && platform != "minimal";
}

// Tells the administrator why the program ends, and ends it with code 1.
int EndWith(const char* aText, bool aShowBox) {
  if (aShowBox)
    AppShowMessage(nullptr, aText);
  else
    std::fprintf(stderr, "%s\n", aText);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  IsConsole = false;  // a desktop program; before any unit comes up
  try {
    TUnitsUp units;
    if (AppState == nullptr) return EndWith(units.Error().c_str(), false);
    // Without administrator rights the shared folders may well be out of
    // reach; the refusal is then the message that helps.
    const bool administrator = AppState->UserMode() == umAdministrator;
    if (administrator && !units.Error().empty()) return EndWith(units.Error().c_str(), false);
    if (!CanStartGui()) {
      return EndWith(administrator ? "No display to show the window on: set DISPLAY, or run the "
                                     "program under xvfb-run"
                                   : kUserModeMessage,
                     false);
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(kManagerTitle);
    if (!administrator) return EndWith(kUserModeMessage, ShowsWindows());
    QApplication::setStyle(new THintStyle);  // the application owns its style
    TfrmRivovOdavIzorMgr window;
    window.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    return EndWith(e.what(), false);
  }
}
