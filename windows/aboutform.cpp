/*
 * Builds the about box at fixed pixel positions: a drawn banner, the program name, version and
 * build lines, a notice, and a group with mail, web and phone entries. The constructor lays out
 * the widgets, then FormCreate fills the texts that depend on the version string and the running
 * program's file name. The mail and web labels are made to look like links and are routed through
 * eventFilter, which opens the mail client or the web page when the mouse is released over them.
 * ShowAboutBox runs the box modally over the main window.
 */
#include "windows/aboutform.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "diagnostics/log.h"
#include "windows/appwindow.h"
#include "windows/labels.h"
#include "windows/miscutils.h"
#include "windows/pictures.h"
#include "windows/versioninfo.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/common/text.h"

namespace qx::windows {
namespace {
// Underlined, blue and with a hand cursor; adjustSize comes after the font change so the size fits
// the underlined text.
QLabel* MakeLink(QWidget* parent, const char* name, const QString& text, int x, int y) {
  QLabel* l = MakeLabel(parent, text, x, y);
  l->setObjectName(name);
  QFont f = l->font();
  f.setUnderline(true);
  l->setFont(f);
  l->setStyleSheet("color: blue;");
  l->setCursor(Qt::PointingHandCursor);
  l->adjustSize();
  return l;
}
}  // namespace

// Both the given name and its Windows file name are compared without case, so either spelling of
// the recorder's file gives Recorder.
std::string AboutProgramWord(const std::string& programFileName) {
  std::string windowsName = qx::programs::WindowsFileName(programFileName);
  for (const std::string& n : {programFileName, windowsName})
    if (qx::EqualsNoCase(n, "Quellix Recorder.exe") || qx::EqualsNoCase(n, "MkRecorder.exe")) return "Recorder";
  return "Player";
}

TAboutMkForm::TAboutMkForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint) {
  setObjectName("AboutMkForm");
  setFixedSize(384, 361);
  QFont f("Tahoma");
  f.setPixelSize(11);
  setFont(f);

  Banner = new QLabel(this);
  Banner->setObjectName("Banner");
  Banner->setGeometry(0, 0, 384, 52);
  Banner->setPixmap(AboutBanner(384, 52));

  UtilityNameLabel = new QLabel(this);
  UtilityNameLabel->setObjectName("UtilityNameLabel");
  QFont nf("Tahoma");
  nf.setPixelSize(17);
  nf.setBold(true);
  UtilityNameLabel->setFont(nf);
  UtilityNameLabel->setStyleSheet("color: navy;");
  UtilityNameLabel->move(16, 64);

  lbVersion = MakeLabel(this, "", 16, 94);
  lbVersion->setObjectName("lbVersion");
  lbBuild = MakeLabel(this, "", 16, 112);
  lbBuild->setObjectName("lbBuild");

  NoticeLabel = new QLabel(
      "Copyright \u00a9 Corvane. All rights reserved.\n"
      "This program is protected by copyright law. Copying or distributing it, "
      "or any part of it, without permission is not allowed.",
      this);
  NoticeLabel->setObjectName("NoticeLabel");
  NoticeLabel->setWordWrap(true);
  NoticeLabel->setGeometry(16, 136, 352, 52);

  InfoGroup = new QGroupBox(" For more information about Quellix ", this);
  InfoGroup->setObjectName("InfoGroup");
  InfoGroup->setGeometry(8, 196, 368, 116);
  MakeLabel(InfoGroup, "E-mail:", 12, 24);
  lEmail1 = MakeLink(InfoGroup, "lEmail1", kSalesMail, 72, 24);
  lEmail2 = MakeLink(InfoGroup, "lEmail2", kSupportMail, 72, 42);
  MakeLabel(InfoGroup, "Web:", 12, 64);
  WebLabel = MakeLink(InfoGroup, "WebLabel", kProductPage, 72, 64);
  MakeLabel(InfoGroup, "Phone:", 12, 86);
  PhoneLabel = MakeLabel(InfoGroup, kPhone, 72, 86);
  PhoneLabel->setObjectName("PhoneLabel");
  // The event filter is what makes these three labels clickable, because QLabel itself has no
  // click signal.
  for (QLabel* l : {lEmail1, lEmail2, WebLabel}) l->installEventFilter(this);

  OK = new QPushButton("OK", this);
  OK->setObjectName("OK");
  OK->setGeometry(154, 324, 75, 25);
  OK->setDefault(true);
  connect(OK, &QPushButton::clicked, this, &QDialog::accept);

  FormCreate();
}

void TAboutMkForm::FormCreate() {
  std::string v = TZoVersionInfo::GeTZoVersionInfo(3);
  std::string b;
  size_t dot = v.rfind('.');
  if (dot != std::string::npos) {
    b = v.substr(dot + 1);
    v = v.substr(0, dot);
  }
  lbVersion->setText(QString::fromStdString("Version " + v));
  lbVersion->adjustSize();
  lbBuild->setText(QString::fromStdString("Build " + b));
  lbBuild->adjustSize();
  std::string w = AboutProgramWord(qx::paths::ProgramFileName());
  setWindowTitle(QString::fromStdString("About " + w));
  UtilityNameLabel->setText(QString::fromStdString("Quellix " + w));
  UtilityNameLabel->adjustSize();
}

void TAboutMkForm::GotoZoWebsiteClick() { OpenURL(kProductPage); }

// The label's own text is the address, so both mail labels share this handler.
void TAboutMkForm::lEmail1Click(QLabel* sender) { OpenMailClient("mailto:" + sender->text().toStdString()); }

bool TAboutMkForm::eventFilter(QObject* o, QEvent* e) {
  // Only a release opens anything, and returning true keeps the label from seeing it; other
  // objects and events go on to QDialog.
  if (e->type() == QEvent::MouseButtonRelease) {
    if (o == WebLabel) {
      GotoZoWebsiteClick();
      return true;
    }
    if (o == lEmail1 || o == lEmail2) {
      lEmail1Click(static_cast<QLabel*>(o));
      return true;
    }
  }
  return QDialog::eventFilter(o, e);
}

void ShowAboutBox() {
  LogInfo("%s", QX_FUNC);
  // Lives on the stack, so the dialog is freed when exec returns; a null main window leaves it
  // without a parent.
  TAboutMkForm form(AppMainWindow());
  form.exec();
  LogInfo("%s Exit", QX_FUNC);
}

}  // namespace qx::windows
