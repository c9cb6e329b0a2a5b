/*
 * Builds the server's two About dialogs from Qt widgets and lists the client programs recorded in
 * the registry. GetInstalledClientsText reads the subkeys of the clients key, and
 * TAboutLogServerDlg shows that text together with checkboxes bound to the server settings. The
 * logging dialog writes its checkbox states and geometry back through Store when closed with OK or
 * the window's close button, but not when dismissed with Escape. Each of these three ways ends
 * with its own result code.
 */
#include "journixserver/ui/aboutdlg.h"
#include "journixserver/ui/reportwizard.h"

#include <strings.h>

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "journixserver/internal_log.h"
#include "journixserver/settings.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"

namespace jx::ui {
namespace {

constexpr const char* kMakerHome = "https://www.corvane.com/";
constexpr const char* kMakerLine = "Corvane Software";

// Builds a rich-text anchor with both the text and the target HTML-escaped. The click handler
// opens the target through QDesktopServices and is tied to parent, so it goes away with it.
QLabel* Link(const QString& text, QWidget* parent, const QString& target) {
  auto* l = new QLabel("<a href=\"" + target.toHtmlEscaped() + "\" style=\"color:#0000ff\">" + text.toHtmlEscaped() + "</a>",
                       parent);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  l->setCursor(Qt::PointingHandCursor);
  QObject::connect(l, &QLabel::linkActivated, parent, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  return l;
}

// Starts from the widget's own font, so only the size and the weight change.
QFont Bold10(const QWidget* w) {
  QFont f = w->font();
  f.setPointSize(10);
  f.setBold(true);
  return f;
}

}  // namespace

// Returns an empty string when the clients key cannot be opened, and skips any subkey that cannot
// be opened. Each name is cut at its first ".exe" in any letter case, so "Tool.EXE" gives "Tool",
// and a resulting "regsvr32" is left out. The names are joined with "\r\n".
std::string GetInstalledClientsText() {
  using namespace qx::reg;
  Key clients;
  std::string out;
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) != Status::Ok) return out;
  std::vector<std::string> names;
  clients.EnumSubKeys(names);
  for (const auto& n : names) {
    Key k;
    if (clients.OpenSubKey(n, k) != Status::Ok) continue;
    std::string name = n;
    for (size_t i = 0; i + 4 <= name.size(); ++i)
      if (strncasecmp(name.c_str() + i, ".exe", 4) == 0) {
        name.resize(i);
        break;
      }
    if (strcasecmp(name.c_str(), "regsvr32") == 0) continue;
    if (!out.empty()) out += "\r\n";
    out += name;
  }
  return out;
}

TAboutDlg::TAboutDlg(const ServerVersion& v, QWidget* owner) : QDialog(owner) {
  setObjectName("About");
  setWindowTitle("About");
  title = new QLabel("Journix Server", this);
  title->setObjectName("1054");
  title->setFont(Bold10(this));
  versionText = new QLabel(QString::asprintf("(build %d.%d.%d.%d)", v.major, v.minor, v.release, v.build), this);
  versionText->setObjectName("1048");
  maker = new QLabel(kMakerLine, this);
  maker->setObjectName("1053");
  web = Link(kMakerHome, this, kMakerHome);
  web->setObjectName("1058");
  auto* ok = new QPushButton("OK", this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* l = new QVBoxLayout(this);
  for (QWidget* w : {static_cast<QWidget*>(title), static_cast<QWidget*>(versionText), static_cast<QWidget*>(maker),
                     static_cast<QWidget*>(web), static_cast<QWidget*>(ok)})
    l->addWidget(w);
}

TAboutLogServerDlg::TAboutLogServerDlg(const ServerVersion& v, QWidget* owner) : QDialog(owner) {
  JX_INFO("WM_INITDIALOG message handler enter");
  setObjectName("AboutLogServer");
  setWindowTitle("About Log Server");
  // The heading, version, client list, texts and links sit on a white panel; the checkboxes and
  // buttons stay below it on the dialog's own background.
  auto* white = new QWidget(this);
  white->setObjectName("1090");
  white->setAutoFillBackground(true);
  QPalette p = white->palette();
  p.setColor(QPalette::Window, Qt::white);
  white->setPalette(p);
  auto* heading = new QLabel("Application Log Server", white);
  heading->setObjectName("1067");
  heading->setFont(Bold10(this));
  versionText = new QLabel(QString::asprintf("build %d.%d.%d.%d", v.major, v.minor, v.release, v.build), white);
  versionText->setObjectName("1063");
  logo = new QLabel(white);
  logo->setObjectName("1092");
  logo->setText(kMakerLine);
  makerLine = new QLabel(kMakerLine, white);
  makerLine->setObjectName("1093");
  makerLine->setAlignment(Qt::AlignRight);
  auto* installedWith = new QLabel("The program was installed with:", white);
  clients = new QPlainTextEdit(white);
  clients->setObjectName("1064");
  clients->setReadOnly(true);
  // The CRLF separators of the registry text become plain newlines for the text editor.
  clients->setPlainText(QString::fromStdString(GetInstalledClientsText()).replace("\r\n", "\n"));
  auto* t1 = new QLabel(
      "This program is used to help the support team identify and fix problems you may experience with the above "
      "packages. You only need to run this program if you are experiencing problems with one of the above programs and "
      "are intending to file a bug report.",
      white);
  t1->setWordWrap(true);
  auto* t2 = new QLabel(
      "This program ONLY sends information back to the software company when you use the \"Send Report\" feature.", white);
  t2->setWordWrap(true);
  const QString helpFile = QString::fromStdString(qx::paths::Join(qx::paths::ProgramDir(), "JOURNIXINFO.hlp"));
  // Points at the help file in the program directory as a file URL.
  help = Link("More information...", white, QUrl::fromLocalFile(helpFile).toString());
  help->setObjectName("1065");
  web = Link(kMakerHome, white, kMakerHome);
  web->setObjectName("1097");
  web->setAlignment(Qt::AlignRight);
  auto* wl = new QGridLayout(white);
  wl->addWidget(heading, 0, 0);
  wl->addWidget(logo, 0, 1, Qt::AlignRight);
  wl->addWidget(versionText, 1, 0);
  wl->addWidget(makerLine, 1, 1);
  wl->addWidget(installedWith, 2, 0, 1, 2);
  wl->addWidget(clients, 3, 0, 1, 2);
  wl->addWidget(t1, 4, 0, 1, 2);
  wl->addWidget(t2, 5, 0, 1, 2);
  wl->addWidget(help, 6, 0);
  wl->addWidget(web, 6, 1);

  disableLogging = new QCheckBox("Disable Application Logging", this);
  disableLogging->setObjectName("1032");
  hideTrayIcon = new QCheckBox("Hide the taskbar icon", this);
  hideTrayIcon->setObjectName("1066");
  // The tray-icon checkbox is hidden, but it is still loaded from the settings and stored back to
  // them.
  hideTrayIcon->hide();
  advanced = new QPushButton("Advanced Options...", this);
  advanced->setObjectName("1062");
  ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setDefault(true);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(disableLogging);
  bottom->addWidget(hideTrayIcon);
  bottom->addStretch();
  bottom->addWidget(advanced);
  bottom->addWidget(ok);
  auto* l = new QVBoxLayout(this);
  l->addWidget(white, 1);
  l->addLayout(bottom);

  // One flag bit in the settings' modes shows or hides the maker line, the web link and the logo
  // together.
  const bool branded = (Settings().modes & 0x100) != 0;
  makerLine->setVisible(branded);
  web->setVisible(branded);
  logo->setVisible(branded);
  disableLogging->setChecked(Settings().disableJournix != 0);
  hideTrayIcon->setChecked(Settings().hideTrayIcon != 0);

  // OK stores the settings and ends the dialog with result 1.
  connect(ok, &QPushButton::clicked, this, [this] {
    Store();
    done(1);
  });
  // The options dialog opens only if the owner set the openOptions callback; otherwise the button
  // does nothing.
  connect(advanced, &QPushButton::clicked, this, [this] {
    if (openOptions) openOptions(this);
  });
  resize(520, 460);
}

void TAboutLogServerDlg::Store() {
  Settings().disableJournix = disableLogging->isChecked() ? 1 : 0;
  Settings().hideTrayIcon = hideTrayIcon->isChecked() ? 1 : 0;
  // The same saved rectangle as the report wizard's pages.
  SetSavedPageRect(geometry());
}

// Escape or any other rejection ends the dialog with result 2 and stores nothing.
void TAboutLogServerDlg::reject() { done(2); }

// The window's close button stores the settings like OK does but ends with result 0, so callers
// can tell the three ways apart.
void TAboutLogServerDlg::closeEvent(QCloseEvent* e) {
  Store();
  e->accept();
  done(0);
}

}  // namespace jx::ui
