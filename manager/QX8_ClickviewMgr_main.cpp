/*
 * The manager window for the engine's service. It builds a fixed window of three stacked raised
 * panels: status with a start button, a server note, and settings. It polls the service's status
 * into the top label every two seconds, and writes the engine's name and data file to the add-in
 * INI file as the user edits them. Each handler runs its work through xxHandle, so a
 * std::exception becomes a message box and does not reach the Qt event loop. The key test, the
 * file dialog and the message box are reached through the function members CtrlKeyDown,
 * ExecuteOpenDialog and ShowMessage, which the constructor sets.
 */
#include "QX8_ClickviewMgr_main.h"

#include <QCloseEvent>
#include <QColor>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QShowEvent>
#include <QToolTip>
#include <exception>
#include <filesystem>
#include <string>

#include "ServiceControl.h"
#include "qcINI.h"
#include "qcLog.h"
#include "qcSystemInfo.h"
#include "qxVars.h"

namespace {

const QColor clMaroon(0x80, 0x00, 0x00);
const QColor clBlue(0x00, 0x00, 0xFF);
const QColor clNavy(0x00, 0x00, 0x80);
const QColor clWhite(0xFF, 0xFF, 0xFF);
const QColor clYellow(0xFF, 0xFF, 0x00);

constexpr int kClientWidth = 514;
constexpr int kClientHeight = 256;
constexpr int kBevel = 1;  // a raised panel's edge
// Timer1Timer stops the timer while it asks for the status, so the 2000 ms run from the end of one
// query to the start of the next.
constexpr int kPollMs = 2000;
constexpr int kHintDisplayMs = 10000;
constexpr int kEditHeight = 21;
constexpr int kLabelSpacing = 5;  // between the name box and its label

// Sizes are in pixels, not points, so text fits the fixed pixel layout below.
QFont ArialFont(int aPixelHeight, bool aBold = false, bool aItalic = false) {
  QFont font("Arial");
  font.setPixelSize(aPixelHeight);
  font.setBold(aBold);
  font.setItalic(aItalic);
  return font;
}

// Sets both text roles, so one call serves a label, a button or a panel whose children take its
// palette.
void SetTextColour(QWidget* aWidget, const QColor& aColour) {
  QPalette palette = aWidget->palette();
  palette.setColor(QPalette::WindowText, aColour);
  palette.setColor(QPalette::ButtonText, aColour);
  aWidget->setPalette(palette);
}

QFrame* NewPanel(QWidget* aParent, const QRect& aPlace) {
  auto* panel = new QFrame(aParent);
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  panel->setLineWidth(kBevel);
  panel->setGeometry(aPlace);
  return panel;
}

// A label sized to its text at aLeft, aTop.
QLabel* NewLabel(QWidget* aParent, const QString& aText, int aLeft, int aTop, const QFont& aFont,
                 const QColor& aColour) {
  auto* label = new QLabel(aText, aParent);
  label->setFont(aFont);
  SetTextColour(label, aColour);
  label->move(aLeft, aTop);
  label->adjustSize();
  return label;
}

// A label across the top of its panel, inside the panel's edge.
QLabel* NewTopLabel(QFrame* aPanel, const QString& aText, const QFont& aFont,
                    const QColor& aColour) {
  // The label starts inside the panel's edge and spans its inner width: a 512-wide panel gives a
  // 510-wide label.
  QLabel* label = NewLabel(aPanel, aText, kBevel, kBevel, aFont, aColour);
  label->resize(aPanel->width() - 2 * kBevel, label->height());
  return label;
}

// Widens a label at a fixed place to the right edge of its panel, so that the
// texts it shows later are not cut at the width of the first one.
void StretchToPanelEdge(QLabel* aLabel) {
  // The width runs from the label's left to the panel's inner right edge: Label1 at x 61 in the
  // 512-wide Panel1 gets 512 - 1 - 61 = 450.
  aLabel->resize(aLabel->parentWidget()->width() - kBevel - aLabel->x(), aLabel->height());
}

// The start button's picture: a green disc with a white "play" triangle.
QPixmap StartSymbol() {
  // 32 by 32 to match the icon size the start button sets; the transparent fill leaves the corners
  // outside the disc clear.
  QPixmap picture(32, 32);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QRadialGradient shade(QPointF(12, 10), 22);
  shade.setColorAt(0, QColor(0x7C, 0xE0, 0x6C));
  shade.setColorAt(1, QColor(0x1E, 0x8C, 0x2A));
  painter.setPen(QPen(QColor(0x14, 0x5A, 0x1C), 1.5));
  painter.setBrush(shade);
  painter.drawEllipse(QRectF(1.5, 1.5, 29, 29));
  QPainterPath triangle;
  triangle.moveTo(12.5, 9);
  triangle.lineTo(24, 16);
  triangle.lineTo(12.5, 23);
  triangle.closeSubpath();
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPath(triangle);
  return picture;
}

QString Quoted(const QString& aText) { return "\"" + aText + "\""; }

QString FromStd(const std::string& aText) { return QString::fromStdString(aText); }

}  // namespace

void AppShowMessage(QWidget* aParent, const QString& aText) {
  // exec is modal and blocks until OK is pressed.
  QMessageBox box(QMessageBox::NoIcon, kManagerTitle, aText, QMessageBox::Ok, aParent);
  box.exec();
}

TfrmRivovOdavIzorMgr::TfrmRivovOdavIzorMgr(QWidget* aParent) : QWidget(aParent) {
  // Reads the modifier state at call time, not from an event, so it works inside FormShow.
  CtrlKeyDown = [] {
    return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
  };
  // Yields the first chosen file only when the dialog is accepted; an empty string tells
  // B_XMLfileClick the user cancelled.
  ExecuteOpenDialog = [](QFileDialog& aDialog) {
    return aDialog.exec() == QDialog::Accepted && !aDialog.selectedFiles().isEmpty()
               ? aDialog.selectedFiles().first()
               : QString();
  };
  ShowMessage = [this](const QString& aText) { AppShowMessage(this, aText); };

  setWindowTitle("Corvina \"ClickView\" Engine Manager");
  setFixedSize(kClientWidth, kClientHeight);
  setFont(ArialFont(11));
  QPalette palette = this->palette();
  // The window takes the tooltip background colour.
  palette.setColor(QPalette::Window, QToolTip::palette().color(QPalette::ToolTipBase));
  setPalette(palette);
  setAutoFillBackground(true);
  xxCreatePanels();

  Timer1 = new QTimer(this);
  Timer1->setInterval(kPollMs);
  connect(Timer1, &QTimer::timeout, this, &TfrmRivovOdavIzorMgr::Timer1Timer);
  Timer1->start();

  OpenDialog = new QFileDialog(this);
  OpenDialog->setFileMode(QFileDialog::AnyFile);
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);

  // Replaces the title set above with the version caption.
  FormCreate();
}

TfrmRivovOdavIzorMgr::~TfrmRivovOdavIzorMgr() { AppState->Enter(1); }

void TfrmRivovOdavIzorMgr::xxCreatePanels() {
  Panel11 = NewPanel(this, QRect(0, 0, kClientWidth, kClientHeight));
  // inner = 514 - 2 = 512. Panel1 covers rows 1 to 46 and Panel5 rows 47 to 96, so rest is 97 and
  // Panel2 is 256 - 1 - 97 = 158 high, ending inside the outer panel's edge.
  const int inner = kClientWidth - 2 * kBevel;
  Panel1 = NewPanel(Panel11, QRect(kBevel, kBevel, inner, 46));
  Panel5 = NewPanel(Panel11, QRect(kBevel, Panel1->geometry().bottom() + 1, inner, 50));
  const int rest = Panel5->geometry().bottom() + 1;
  Panel2 = NewPanel(Panel11, QRect(kBevel, rest, inner, kClientHeight - kBevel - rest));
  xxCreateStatusPanel();
  xxCreateServerPanel();
  xxCreateSettingsPanel();
}

void TfrmRivovOdavIzorMgr::xxCreateStatusPanel() {
  B_Start = new QPushButton(Panel1);
  B_Start->setGeometry(3, 3, 40, 40);
  B_Start->setIcon(QIcon(StartSymbol()));
  B_Start->setIconSize(QSize(32, 32));
  B_Start->setToolTip("Saves the settings and restart the Engine");
  B_Start->setToolTipDuration(kHintDisplayMs);
  connect(B_Start, &QPushButton::clicked, this, &TfrmRivovOdavIzorMgr::B_StartClick);

  Label1 = NewLabel(Panel1, "Checking Service Status ...", 61, 18, ArialFont(15), clMaroon);
  StretchToPanelEdge(Label1);
}

void TfrmRivovOdavIzorMgr::xxCreateServerPanel() {
  Panel5->setFont(ArialFont(11));
  SetTextColour(Panel5, clBlue);
  Label7 = NewTopLabel(Panel5, "Corvina Server", ArialFont(16, true), clMaroon);
  Label9 = NewLabel(Panel5,
                    "The \"ClickView Search Engine\" must be installed on the Corvina server "
                    "computer",
                    15, 22, ArialFont(11, true), clBlue);
}

void TfrmRivovOdavIzorMgr::xxCreateSettingsPanel() {
  Label2 = NewTopLabel(Panel2, "\"ClickView Search\" Configuration", ArialFont(16, true), clMaroon);
  Label5 = NewLabel(Panel2, "Engine Settings", 15, 26, ArialFont(15, true), clNavy);

  B_XMLfile = new QPushButton("Select File", Panel2);
  B_XMLfile->setGeometry(15, 50, 100, 25);
  connect(B_XMLfile, &QPushButton::clicked, this, &TfrmRivovOdavIzorMgr::B_XMLfileClick);

  L_XMLfile = NewLabel(Panel2, "\"ClickView\" File", 121, 55, ArialFont(12, true), clMaroon);
  StretchToPanelEdge(L_XMLfile);

  Label3 = NewLabel(Panel2,
                    "NB Ensure external computers can access this computer on this port "
                    "(Firewall Inbound Rule)",
                    15, 81, ArialFont(11, false, true), clMaroon);
  Label3->setWordWrap(true);
  // Wraps the note at 431 px and takes the height that width needs.
  Label3->resize(431, Label3->heightForWidth(431));

  eName = new QLineEdit(Panel2);
  eName->setGeometry(87, 115, 217, kEditHeight);
  connect(eName, &QLineEdit::textChanged, this, &TfrmRivovOdavIzorMgr::eNameChange);
  QFont labelFont = Panel2->font();
  labelFont.setBold(true);
  eNameLabel = NewLabel(Panel2, "\"Library\"", 0, 0, labelFont, clBlue);
  // NewLabel has already sized the label, so its width is known. It sits 5 px left of the edit and
  // is centred on it vertically: an edit at x 87 and a 50-wide label give x 32.
  eNameLabel->move(eName->x() - kLabelSpacing - eNameLabel->width(),
                   eName->y() + (eName->height() - eNameLabel->height()) / 2);
  eNameLabel->setBuddy(eName);
}

void TfrmRivovOdavIzorMgr::FormCreate() { setWindowTitle(FromStd(AppVersion->Caption())); }

void TfrmRivovOdavIzorMgr::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  if (!aEvent->spontaneous()) FormShow();  // not when the system merely restores it
}

void TfrmRivovOdavIzorMgr::closeEvent(QCloseEvent* aEvent) {
  // FormClose runs before the base handler accepts the close.
  FormClose();
  QWidget::closeEvent(aEvent);
}

// Only std::exception is caught; any other exception still leaves the handler.
void TfrmRivovOdavIzorMgr::xxHandle(const std::function<void()>& aBody) {
  try {
    aBody();
  } catch (const std::exception& e) {
    ShowMessage(FromStd(e.what()));
  }
}

void TfrmRivovOdavIzorMgr::FormShow() {
  AppState->Enter(3);
  OpenDialog->setDirectory(FromStd(UserFolder));
  OpenDialog->setDefaultSuffix(".xml");
  xxHandle([this] {
    INIgetInteger(AddinIniFile, kEngineService, "Cycle", 15);  // only makes sure it is listed
    // Tracing is on when the INI asks for it or Ctrl is held as the window is shown.
    if (INIgetBoolean(AddinIniFile, "QX", "Tracing", false) || CtrlKeyDown())
      AppLog->TraceOn();
    else
      AppLog->TraceOff();
    const std::string name = INIgetString(AddinIniFile, kEngineService, "Name", "ClickView");
    // A stored name equal to the service key becomes "ClickView" in the edit and in the INI.
    // setText fires eNameChange, which writes the name again.
    if (name == kEngineService) {
      eName->setText("ClickView");
      INIputString(AddinIniFile, kEngineService, "Name", "ClickView");
    } else {
      eName->setText(FromStd(name));
    }
    // The label shows the stored path whether or not that file still exists.
    L_XMLfile->setText(FromStd(INIgetString(AddinIniFile, kEngineService, "DataFile", "")));
    Label3->clear();
  });
}

void TfrmRivovOdavIzorMgr::FormClose() { AppState->Enter(12); }

void TfrmRivovOdavIzorMgr::Timer1Timer() {
  // Restarted after the body, even when it failed, so the polling never stops for good.
  Timer1->stop();
  xxHandle([this] {
    std::string text;
    ServiceStatusText("", kEngineService, text);
    Label1->setText(Quoted(kEngineTitle) + " is " + FromStd(text));
  });
  Timer1->start();
}

void TfrmRivovOdavIzorMgr::B_XMLfileClick() {
  xxHandle([this] {
    const QString answer = ExecuteOpenDialog(*OpenDialog);
    if (answer.isEmpty()) return;
    // The label shows the chosen path even when it is not a file. The INI takes it only when it
    // names an existing regular file. The error_code form turns a failed check into false rather
    // than an exception.
    const QString chosen = QFileInfo(answer).absoluteFilePath();
    L_XMLfile->setText(chosen);
    std::error_code error;
    if (std::filesystem::is_regular_file(chosen.toStdString(), error))
      INIputString(AddinIniFile, kEngineService, "DataFile", chosen.toStdString());
  });
}

void TfrmRivovOdavIzorMgr::eNameChange() {
  QPalette palette = eName->palette();
  const QString text = eName->text();
  // An empty name turns the box yellow and is not written, so the INI keeps the last non-empty
  // name.
  palette.setColor(QPalette::Base, text.isEmpty() ? clYellow : clWhite);
  eName->setPalette(palette);
  if (text.isEmpty()) return;
  // Capturing text by reference holds because xxHandle runs the body at once.
  xxHandle([&text] { INIputString(AddinIniFile, kEngineService, "Name", text.toStdString()); });
}

void TfrmRivovOdavIzorMgr::B_StartClick() {
  // Stopped so a poll cannot overwrite the start messages while ServiceStart waits.
  Timer1->stop();
  xxHandle([this] {
    Label1->setText("Attempting to start " + Quoted(kEngineTitle));
    Label1->repaint();  // the start blocks the window; show what it waits for
    // A false result from ServiceStart leaves Label1 on the "Attempting" text and shows the
    // message box instead.
    if (ServiceStart("", kEngineService))
      Label1->setText(Quoted(kEngineTitle) + " started");
    else
      ShowMessage("Could NOT start the service\nDo you have Administrator Rights ?");
  });
  Timer1->start();
}
