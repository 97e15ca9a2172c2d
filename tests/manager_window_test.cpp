// The manager window on the offscreen platform, under a temporary machine
// root: its components, what it reads and writes in the add-in INI file, the
// status poll and the start button against the test service installed as the
// engine's service.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QTest>
#include <QToolTip>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

#include "QX8_ClickviewMgr_main.h"
#include "ServiceManager.h"
#include "TempMachineRoot.h"
#include "TestEngineService.h"
#include "TestFiles.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qcXMLutils.h"
#include "qxVars.h"

using namespace platform;

namespace {

// A global gtest environment that creates the single QApplication every test in this binary needs
// before any widget exists, and destroys it after the last test.
class QtApplication : public ::testing::Environment {
 public:
  // Overwrite flag 0 keeps a platform already chosen by the caller's environment; otherwise the
  // offscreen platform lets widgets be shown and grabbed without a display. It must be set before
  // QApplication is constructed, because the platform is chosen then.
  void SetUp() override {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<QApplication>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  // argc_ and argv_ are members, not locals, because QApplication holds on to them for its whole
  // lifetime; name_ is a writable array because argv entries are char*.
  int argc_ = 1;
  char name_[20] = "manager_window_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
};
// Registering at namespace scope makes gtest own the environment; kQt exists only so that the call
// runs during static initialisation.
const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplication);

// The engine title in double quotes, the form the status label uses, for example "<title>" is
// Running.
const QString kTitle = QString("\"") + kEngineTitle + "\"";

// Lets the event loop run until `done` holds, for at most `ms`.
bool WaitUntil(const std::function<bool()>& done, int ms = 8000) {
  // Polls done every 20 ms while qWait processes events, so the window's timer ticks and queued
  // signals keep running. A condition that already holds returns true without waiting; one that
  // becomes true only after the deadline still yields false.
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QTest::qWait(20);
  }
  return true;
}

class ManagerWindowTest : public ::testing::Test {
 protected:
  // XDG_CONFIG_HOME points into the temporary root, so per-user configuration written by the
  // window lands in the test's tree. The modules are initialised here and finalised in TearDown in
  // the reverse order.
  void SetUp() override {
    ::setenv("XDG_CONFIG_HOME", (root_.path() + "/home/.config").c_str(), 1);
    IsConsole = false;
    qcXMLutilsInit();
    qcSystemInfoInit();
    qcLogInit();
    qxVarsInit();
  }
  void TearDown() override {
    // The window is destroyed first, while the modules it was built on are still initialised.
    window_.reset();
    qxVarsFinal();
    qcLogFinal();
    qcSystemInfoFinal();
    qcXMLutilsFinal();
    ::unsetenv("XDG_CONFIG_HOME");
  }

  // The window with its seams on the test's side, shown.
  TfrmRivovOdavIzorMgr& Show() {
    // Any earlier window is replaced, so a test may call Show more than once. The three hooks are
    // installed before show(), so whatever showing triggers already uses them and never reads the
    // real keyboard or opens a modal box.
    window_ = std::make_unique<TfrmRivovOdavIzorMgr>();
    window_->CtrlKeyDown = [this] { return ctrl_; };
    window_->ShowMessage = [this](const QString& text) {
      messages_.push_back(text);
      // Records whether polling was paused at the moment the message appeared;
      // FailedStartShowsTheMessageAndPollingResumes checks this.
      timerActiveAtMessage_ = window_->Timer1->isActive();
    };
    // Records how the window prepared the dialog and returns chosen_ as the user's choice; an
    // empty chosen_ stands for a cancelled dialog.
    window_->ExecuteOpenDialog = [this](QFileDialog& dialog) {
      dialogFolder_ = dialog.directory().absolutePath();
      dialogSuffix_ = dialog.defaultSuffix();
      return chosen_;
    };
    window_->show();
    return *window_;
  }

  // Opens the file afresh on every call, so it sees what is on disk now; "<missing>" tells an
  // absent key apart from an empty value.
  std::string Setting(const char* key, const char* section = kEngineService) const {
    TINI ini(AddinIniFile);
    return ini.ValueExists(section, key) ? ini.ReadString(section, key, "") : "<missing>";
  }

  TempMachineRoot root_;
  std::unique_ptr<TfrmRivovOdavIzorMgr> window_;
  bool ctrl_ = false;
  QString chosen_;
  QString dialogFolder_, dialogSuffix_;
  std::vector<QString> messages_;
  // It starts as true, so the check that it is false passes only if a message actually arrived
  // while the timer was stopped.
  bool timerActiveAtMessage_ = true;
};

// The expected look of one widget. A zero position or a zero size field is not checked, and an
// invalid colour skips the colour check.
struct Look {
  QWidget* widget;
  QRect place;  // x, y; width and height when not 0
  QString text;
  int fontHeight;
  bool bold, italic;
  QColor colour;
};

}  // namespace

TEST_F(ManagerWindowTest, ComponentsAtTheirPlacesWithTheirLooks) {
  TfrmRivovOdavIzorMgr& w = Show();
  EXPECT_EQ(w.size(), QSize(514, 256));
  EXPECT_EQ(w.windowTitle().toStdString(), AppVersion->Caption());
  EXPECT_FALSE(w.windowTitle().isEmpty());
  EXPECT_EQ(w.palette().color(QPalette::Window), QToolTip::palette().color(QPalette::ToolTipBase));
  EXPECT_EQ(w.font().family(), "Arial");
  EXPECT_EQ(w.font().pixelSize(), 11);

  // The three panels stack inside a one-pixel border of Panel11: 1+46=47, 47+50=97, 97+158=255,
  // leaving one pixel to the height of 256.
  EXPECT_EQ(w.Panel11->geometry(), QRect(0, 0, 514, 256));
  for (QFrame* panel : {w.Panel1, w.Panel5, w.Panel2}) EXPECT_EQ(panel->parentWidget(), w.Panel11);
  EXPECT_EQ(w.Panel1->geometry(), QRect(1, 1, 512, 46));
  EXPECT_EQ(w.Panel5->geometry(), QRect(1, 47, 512, 50));
  EXPECT_EQ(w.Panel2->geometry(), QRect(1, 97, 512, 158));
  EXPECT_EQ(w.Panel5->palette().color(QPalette::WindowText), QColor(Qt::blue));

  const QColor maroon(0x80, 0, 0), navy(0, 0, 0x80), blue(0, 0, 0xFF);
  const Look looks[] = {
      {w.Label1, {61, 18, 0, 0}, "Checking Service Status ...", 15, false, false, maroon},
      {w.Label7, {1, 1, 510, 0}, "Corvina Server", 16, true, false, maroon},
      {w.Label9,
       {15, 22, 0, 0},
       "The \"ClickView Search Engine\" must be installed on the Corvina server computer",
       11,
       true,
       false,
       blue},
      {w.Label2, {1, 1, 510, 0}, "\"ClickView Search\" Configuration", 16, true, false, maroon},
      {w.Label5, {15, 26, 0, 0}, "Engine Settings", 15, true, false, navy},
      {w.B_XMLfile, {15, 50, 100, 25}, "Select File", 11, false, false, QColor()},
      {w.L_XMLfile, {121, 55, 0, 0}, "", 12, true, false, maroon},
      {w.Label3, {15, 81, 431, 0}, "", 11, false, true, maroon},
      {w.eName, {87, 115, 217, 0}, "ClickView", 11, false, false, QColor()},
      {w.eNameLabel, {0, 0, 0, 0}, "\"Library\"", 11, true, false, blue},
  };
  for (const Look& look : looks) {
    SCOPED_TRACE(look.text.toStdString());
    const QRect place = look.widget->geometry();
    // A place of (0, 0) skips the position check; eNameLabel uses it because its position is
    // checked only relative to eName, further down.
    if (look.place.x() || look.place.y()) {
      EXPECT_EQ(place.topLeft(), look.place.topLeft());
    }
    if (look.place.width()) {
      EXPECT_EQ(place.width(), look.place.width());
    }
    if (look.place.height()) {
      EXPECT_EQ(place.height(), look.place.height());
    }
    QString text;
    // The text is read from whichever of the three widget types matches; any other type yields an
    // empty text.
    if (auto* label = qobject_cast<QLabel*>(look.widget)) text = label->text();
    if (auto* button = qobject_cast<QPushButton*>(look.widget)) text = button->text();
    if (auto* edit = qobject_cast<QLineEdit*>(look.widget)) text = edit->text();
    EXPECT_EQ(text, look.text);
    EXPECT_EQ(look.widget->font().family(), "Arial");
    EXPECT_EQ(look.widget->font().pixelSize(), look.fontHeight);
    EXPECT_EQ(look.widget->font().bold(), look.bold);
    EXPECT_EQ(look.widget->font().italic(), look.italic);
    if (look.colour.isValid()) {
      EXPECT_EQ(look.widget->palette().color(QPalette::WindowText), look.colour);
    }
  }
  EXPECT_EQ(w.Label1->parentWidget(), w.Panel1);
  EXPECT_EQ(w.Label7->parentWidget(), w.Panel5);
  EXPECT_EQ(w.Label9->parentWidget(), w.Panel5);
  EXPECT_TRUE(w.Label3->wordWrap());
  // QRect::right() is x+width-1, so +1 is the first pixel past the label and 5 is the gap. With
  // eName at x 87, the label's right() must be 81.
  EXPECT_EQ(w.eNameLabel->geometry().right() + 1 + 5, w.eName->x());
  EXPECT_EQ(w.eNameLabel->buddy(), w.eName);

  EXPECT_EQ(w.B_Start->parentWidget(), w.Panel1);
  EXPECT_EQ(w.B_Start->geometry(), QRect(3, 3, 40, 40));
  EXPECT_TRUE(w.B_Start->text().isEmpty());
  EXPECT_EQ(w.B_Start->iconSize(), QSize(32, 32));
  // Asking the icon for a pixmap proves that it holds a 32×32 image, not only that the button's
  // icon size is set.
  EXPECT_EQ(w.B_Start->icon().pixmap(32, 32).size(), QSize(32, 32));
  EXPECT_EQ(w.B_Start->toolTip(), "Saves the settings and restart the Engine");

  EXPECT_EQ(w.Timer1->interval(), 2000);
  EXPECT_TRUE(w.Timer1->isActive());
}

TEST_F(ManagerWindowTest, ShowingFillsAMissingSectionWithDefaults) {
  // The folder does not exist under a fresh temporary root; the file starts with an unrelated
  // section only.
  std::filesystem::create_directories(std::filesystem::path(AddinIniFile).parent_path());
  std::ofstream(AddinIniFile) << "[Other]\nKeep=1\n";
  TfrmRivovOdavIzorMgr& w = Show();

  EXPECT_EQ(AppState->State(), 3);
  EXPECT_EQ(Setting("Cycle"), "15");
  EXPECT_EQ(Setting("Name"), "ClickView");
  EXPECT_EQ(Setting("DataFile"), "");
  // The defaults are written to disk, and the unrelated section survives the rewrite.
  EXPECT_EQ(Setting("Tracing", "QX"), "0");
  EXPECT_EQ(Setting("Keep", "Other"), "1");
  EXPECT_FALSE(AppLog->Tracing());
  EXPECT_EQ(w.eName->text(), "ClickView");
  EXPECT_EQ(w.eName->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(w.L_XMLfile->text(), "");
  EXPECT_EQ(w.Label3->text(), "");
  // The dialog was prepared with the user folder and the xml suffix while showing, but was never
  // run.
  EXPECT_EQ(dialogFolder_, "");  // the dialog has not run
  EXPECT_EQ(w.OpenDialog->directory().absolutePath().toStdString(), UserFolder);
  EXPECT_EQ(w.OpenDialog->defaultSuffix(), "xml");
}

TEST_F(ManagerWindowTest, ShowingReadsTheSettings) {
  struct Case {
    const char* name;
    const char* tracing;
    bool ctrl;
    const char* shownName;
    bool tracingOn;
  } cases[] = {
      {"Science Videos", "0", false, "Science Videos", false},
      {"Science Videos", "0", true, "Science Videos", true},  // Ctrl held
      {"Science Videos", "True", false, "Science Videos", true},
      {"QX8_CVFservice", "0", false, "ClickView", false},  // repaired
  };
  // The INI is rewritten before each Show, so every new window reads that case's values. Tracing
  // is preset to the opposite of the expected result, so the check proves that the window set it.
  // With Ctrl held, tracing turns on while the stored "0" stays unchanged.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " tracing " + c.tracing + (c.ctrl ? " ctrl" : ""));
    INIputString(AddinIniFile, kEngineService, "Name", c.name);
    INIputString(AddinIniFile, kEngineService, "DataFile", "/srv/clickview/catalogue.xml");
    INIputString(AddinIniFile, "QX", "Tracing", c.tracing);
    ctrl_ = c.ctrl;
    AppLog->SetTracing(!c.tracingOn);
    TfrmRivovOdavIzorMgr& w = Show();
    EXPECT_EQ(w.eName->text(), c.shownName);
    EXPECT_EQ(Setting("Name"), c.shownName);
    EXPECT_EQ(AppLog->Tracing(), c.tracingOn);
    EXPECT_EQ(w.L_XMLfile->text(), "/srv/clickview/catalogue.xml");
    EXPECT_EQ(Setting("Tracing", "QX"), c.tracing);
  }
}

TEST_F(ManagerWindowTest, NameBoxColoursAndWrites) {
  TfrmRivovOdavIzorMgr& w = Show();
  // An empty name turns the box yellow and is not written.
  w.eName->clear();
  EXPECT_EQ(w.eName->palette().color(QPalette::Base), QColor(Qt::yellow));
  EXPECT_EQ(Setting("Name"), "ClickView");  // the previous name stays

  QTest::keyClicks(w.eName, "K");
  EXPECT_EQ(w.eName->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_EQ(Setting("Name"), "K");

  // A line break must not break the file: it stays one key in its section.
  w.eName->setText("Click\nView\r\n[QX]\nTracing=1");
  // Each CR and each LF becomes one space: "\r\n" gives the two spaces between View and [QX], so
  // no new section or key appears.
  EXPECT_EQ(Setting("Name"), "Click View  [QX] Tracing=1");
  EXPECT_EQ(Setting("Tracing", "QX"), "0");
  EXPECT_EQ(Setting("Cycle"), "15");
  // Two sections and their four keys, nothing more.
  std::istringstream file(ReadFile(AddinIniFile));
  // Lines starting with '[' count as sections and other non-blank lines as keys; a lone "\r" is a
  // blank line of a CRLF file. Expected: the engine section with Cycle, Name and DataFile, plus
  // [QX] with Tracing.
  int sections = 0, keys = 0;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line == "\r") continue;
    (line[0] == '[' ? sections : keys)++;
  }
  EXPECT_EQ(sections, 2);
  EXPECT_EQ(keys, 4);
}

TEST_F(ManagerWindowTest, ChosenDataFileIsWrittenOnlyWhenItExists) {
  TfrmRivovOdavIzorMgr& w = Show();
  // The file exists before the dialog returns its path.
  const std::string existing = root_.path() + "/ClickView.xml";
  std::ofstream(existing) << "<root/>";

  chosen_ = QString::fromStdString(existing);
  w.B_XMLfile->click();
  EXPECT_EQ(dialogFolder_.toStdString(), UserFolder);
  EXPECT_EQ(dialogSuffix_, "xml");
  EXPECT_EQ(w.L_XMLfile->text(), chosen_);
  EXPECT_EQ(Setting("DataFile"), existing);

  // The label shows any chosen path, but the INI keeps the last path that named an existing file.
  chosen_ = QString::fromStdString(root_.path() + "/typed-but-missing.xml");
  w.B_XMLfile->click();
  EXPECT_EQ(w.L_XMLfile->text(), chosen_);
  EXPECT_EQ(Setting("DataFile"), existing);

  // The folder exists, but it is not accepted as the data file.
  chosen_ = QString::fromStdString(root_.path());  // a folder is no data file
  w.B_XMLfile->click();
  EXPECT_EQ(Setting("DataFile"), existing);

  const QString shown = w.L_XMLfile->text();
  chosen_.clear();  // cancelled
  w.B_XMLfile->click();
  EXPECT_EQ(w.L_XMLfile->text(), shown);
  EXPECT_EQ(Setting("DataFile"), existing);
}

TEST_F(ManagerWindowTest, UnwritableSettingsAreReportedNotFatal) {
  TfrmRivovOdavIzorMgr& w = Show();
  const std::string blocker = root_.path() + "/not-a-folder";
  std::ofstream(blocker) << "x";
  // The INI now lies inside a regular file, so its folder cannot be made and every write fails.
  AddinIniFile = blocker + "/QX8_Addin.ini";
  QTest::keyClicks(w.eName, "X");
  // One keystroke gives one failed write and exactly one message, and the typed letter is still
  // kept in the box.
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].toStdString(), "Unable to write to " + AddinIniFile);
  EXPECT_EQ(w.eName->text(), "ClickViewX");
}

TEST_F(ManagerWindowTest, FailedStartShowsTheMessageAndPollingResumes) {
  // Under the temporary root no engine service is installed, so starting it fails. The timer is
  // stopped while the message shows and restarted afterwards, so a later poll, every 2000 ms,
  // reports Not Installed well within WaitUntil's 8 s.
  TfrmRivovOdavIzorMgr& w = Show();  // nothing installed
  w.B_Start->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "Could NOT start the service\nDo you have Administrator Rights ?");
  EXPECT_FALSE(timerActiveAtMessage_);
  EXPECT_EQ(w.Label1->text(), "Attempting to start " + kTitle);
  EXPECT_TRUE(w.Timer1->isActive());
  EXPECT_TRUE(WaitUntil([&] { return w.Label1->text() == kTitle + " is Not Installed"; }));
}

TEST_F(ManagerWindowTest, ClosingAndDestroyingEnterTheirStates) {
  TfrmRivovOdavIzorMgr& w = Show();
  EXPECT_EQ(AppState->State(), 3);
  w.close();
  EXPECT_EQ(AppState->State(), 12);
  window_.reset();
  EXPECT_EQ(AppState->State(), 1);
}

class ManagerWindowServiceTest : public ManagerWindowTest {
 protected:
  void SetUp() override {
    // CanInstall is checked before the base SetUp, so a run without the rights skips these tests
    // instead of failing them.
    if (!TestEngineService::CanInstall()) GTEST_SKIP() << "installing services needs root";
    ManagerWindowTest::SetUp();
  }
};

TEST_F(ManagerWindowServiceTest, StatusLineFollowsTheService) {
  TfrmRivovOdavIzorMgr& w = Show();
  // Before the test service exists, the poll reports Not Installed.
  EXPECT_TRUE(WaitUntil([&] { return w.Label1->text() == kTitle + " is Not Installed"; }));

  TestEngineService engine;
  engine.service().start();
  // waitFor returns the last status it saw; ASSERT stops the test if the service never reached
  // Running.
  ASSERT_EQ(engine.waitFor(kServiceRunning).currentState, kServiceRunning);
  EXPECT_TRUE(WaitUntil([&] { return w.Label1->text() == kTitle + " is Running"; }));

  engine.service().control(kServiceControlStop);
  ASSERT_EQ(engine.waitFor(kServiceStopped).currentState, kServiceStopped);
  EXPECT_TRUE(WaitUntil([&] { return w.Label1->text() == kTitle + " is Stopped"; }));
}

// The service runs before the window appears. The click must restart it without a message, and a
// new process id shows that it really restarted.
TEST_F(ManagerWindowServiceTest, StartButtonRestartsARunningService) {
  TestEngineService engine;
  engine.service().start();
  const std::uint32_t firstPid = engine.waitFor(kServiceRunning).processId;
  TfrmRivovOdavIzorMgr& w = Show();
  w.B_Start->click();
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(w.Label1->text(), kTitle + " started");
  const ServiceStatus after = engine.status();
  EXPECT_EQ(after.currentState, kServiceRunning);
  EXPECT_NE(after.processId, firstPid);
  EXPECT_TRUE(w.Timer1->isActive());
}

// Writes the picture of the window that the README shows.
TEST_F(ManagerWindowTest, Screenshot) {
  // The data file path is set so that the picture shows one. The service is started only where it
  // can be installed; otherwise the label reads Not Installed.
  INIputString(AddinIniFile, kEngineService, "DataFile", "/srv/clickview/ClickView.xml");
  std::unique_ptr<TestEngineService> engine;
  if (TestEngineService::CanInstall()) {
    engine = std::make_unique<TestEngineService>();
    engine->service().start();
    engine->waitFor(kServiceRunning);
  }
  TfrmRivovOdavIzorMgr& w = Show();
  // Waiting for an "is" status keeps "Checking Service Status ..." out of the picture.
  EXPECT_TRUE(WaitUntil([&] { return w.Label1->text().startsWith(kTitle + " is "); }));
  // grab() renders the offscreen window into a pixmap that is saved as PNG.
  EXPECT_TRUE(w.grab().save(SCREENSHOT_FILE, "PNG"));
}
