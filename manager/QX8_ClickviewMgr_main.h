// The manager's window: shows every two seconds whether the engine's service
// is installed and running, lets the administrator choose the ClickView data
// file and the display name of the collection, writes each into the add-in
// INI file (AddinIniFile) the moment it changes, and (re)starts the service.
// The window reaches the engine only through that file and the service
// manager; every read and write opens and closes the file, so the engine's
// next read sees the change.
//
// The window needs the units of the program's start-up (AppState, AppLog,
// AppVersion, UserFolder and AddinIniFile) for its whole life. Its components
// belong to it through Qt's parent chain. An error raised by an event handler
// (an INI file that cannot be written) is shown in a message box, as the
// application does for every event, and the window carries on.
//
// Seams: the Ctrl key state read when the window is shown, the running of
// the file dialog and the message box are function members that tests may
// replace before showing the window.
//
// Thread-safety: GUI thread only. The status poll and a start never overlap:
// Timer1 is off while either runs. A start blocks the window while it waits
// for the service, at most for the service helpers' time-out.
#pragma once

#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

// The engine's service, whose name is also the section of its settings.
inline constexpr char kEngineService[] = "QX8_CVFservice";
// The engine's product title, as the status line shows it.
inline constexpr char kEngineTitle[] = "Corvina v8 ClickView(File) Search Engine";
// The manager program's title.
inline constexpr char kManagerTitle[] = "\"ClickView (File)\" Manager";

// Shows aText in a modal message box titled with the program's title.
void AppShowMessage(QWidget* aParent, const QString& aText);

class TfrmRivovOdavIzorMgr : public QWidget {
  Q_OBJECT

 public:
  // FormCreate: builds the components and takes the caption from AppVersion.
  explicit TfrmRivovOdavIzorMgr(QWidget* aParent = nullptr);
  // FormDestroy: AppState enters 1.
  ~TfrmRivovOdavIzorMgr() override;

  // Whether the Ctrl key is held down now (default: the keyboard's state).
  std::function<bool()> CtrlKeyDown;
  // Runs the prepared file dialog; returns the chosen file's full path, or
  // an empty string when none was chosen (default: the dialog, modal).
  std::function<QString(QFileDialog& aDialog)> ExecuteOpenDialog;
  // Shows a message to the administrator (default: AppShowMessage).
  std::function<void(const QString& aText)> ShowMessage;

  // Event handlers, named after their components and events.
  void FormShow();
  void FormClose();
  void Timer1Timer();
  void B_XMLfileClick();
  void eNameChange();
  void B_StartClick();

  QFrame* Panel11;
  QFrame* Panel1;
  QPushButton* B_Start;
  QLabel* Label1;
  QFrame* Panel5;
  QLabel* Label7;
  QLabel* Label9;
  QFrame* Panel2;
  QLabel* Label2;
  QLabel* Label5;
  QPushButton* B_XMLfile;
  QLabel* L_XMLfile;
  QLabel* Label3;
  QLineEdit* eName;
  QLabel* eNameLabel;  // the name box's label, on its left
  QTimer* Timer1;
  QFileDialog* OpenDialog;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;

 private:
  void FormCreate();
  void xxCreatePanels();
  void xxCreateStatusPanel();
  void xxCreateServerPanel();
  void xxCreateSettingsPanel();
  // Runs a handler's body; an error it raises goes to ShowMessage.
  void xxHandle(const std::function<void()>& aBody);
};
