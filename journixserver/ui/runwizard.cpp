/*
 * Shows the "Run Application Wizard" dialog and, from its Programs button, builds a popup menu out
 * of the desktop-entry folders. ApplicationFolders lists the user's data-home applications folder,
 * then the applications folder under each non-empty XDG_DATA_DIRS entry. OneLevel walks each of
 * those folders recursively, adding a submenu for every subdirectory and an action for every
 * .desktop file, titled by EntryName. Every added action carries command 310 and shows a message
 * box when triggered.
 */
#include "journixserver/ui/runwizard.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <QAction>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "journixserver/internal_log.h"
#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace jx::ui {
namespace {

constexpr int kProgramsCommand = 310;

// The entry's Name, else the file name without its extension.
QString EntryName(const std::string& path, const std::string& file) {
  QFile f(QString::fromStdString(path));
  if (f.open(QIODevice::ReadOnly)) {
    bool inEntry = false;
    while (!f.atEnd()) {
      const QString line = QString::fromUtf8(f.readLine()).trimmed();
      // A section header switches inEntry, so only a Name= line inside [Desktop Entry] counts and
      // the first such line wins.
      if (line.startsWith('[')) inEntry = line == "[Desktop Entry]";
      else if (inEntry && line.startsWith("Name=")) return line.mid(5);
    }
  }
  // Used when the file cannot be opened or has no Name= line; "foo.desktop" gives "foo".
  return QString::fromStdString(file.substr(0, file.rfind('.')));
}

void AddCommand(QAction* a) {
  a->setData(kProgramsCommand);
  QObject::connect(a, &QAction::triggered, [] {
    qx::ui::MessageBox("Programs " + std::to_string(kProgramsCommand) + " clicked", "Menu", qx::ui::Icon::Information);
  });
}

std::vector<std::string> ApplicationFolders() {
  std::vector<std::string> out{qx::paths::Join(qx::paths::DataHome(), "applications")};
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset or empty variable falls back to "/usr/local/share:/usr/share".
  std::string rest = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t p = 0;
  // The <= handles the last segment, and q > p skips empty ones: "/a::/b" gives p=0,q=2 ("/a"),
  // p=3,q=3 (skipped), p=4,q=6 ("/b"), then p=7 ends the loop.
  while (p <= rest.size()) {
    size_t q = rest.find(':', p);
    if (q == std::string::npos) q = rest.size();
    if (q > p) out.push_back(qx::paths::Join(rest.substr(p, q - p), "applications"));
    p = q + 1;
  }
  return out;
}

}  // namespace

// Names are sorted by byte order, so the items are in case-sensitive alphabetical order; a folder
// that cannot be opened adds nothing.
void OneLevel(QMenu* menu, const std::string& folder) {
  DIR* d = opendir(folder.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string p = folder + "/" + n;
    struct stat st {};
    // stat follows symbolic links, so a link to a directory becomes a submenu; entries that stat
    // cannot read are skipped.
    if (stat(p.c_str(), &st) != 0) continue;
    // A file needs a name longer than ".desktop" itself, matched without regard to case.
    if (S_ISDIR(st.st_mode)) {
      QMenu* sub = menu->addMenu(QString::fromStdString(n));
      AddCommand(sub->menuAction());
      OneLevel(sub, p);
    } else if (n.size() > 8 && strcasecmp(n.c_str() + n.size() - 8, ".desktop") == 0) {
      JX_INFO("Folder <%s>, FileName <%s>", folder.c_str(), n.c_str());
      AddCommand(menu->addAction(EntryName(p, n)));
    }
  }
}

TRunWizardDlg::TRunWizardDlg(QWidget* owner) : QDialog(owner) {
  JX_INFO("Enter");
  setObjectName("RunWizard");
  setWindowTitle("Run Application Wizard");
  auto* band = new QWidget(this);
  band->setObjectName("1166");
  band->setAutoFillBackground(true);
  QPalette pal = band->palette();
  pal.setColor(QPalette::Window, Qt::white);
  band->setPalette(pal);
  auto* title = new QLabel("Run Feature", band);
  title->setObjectName("1167");
  QFont f = title->font();
  f.setBold(true);
  f.setPointSize(10);
  title->setFont(f);
  (new QHBoxLayout(band))->addWidget(title);
  auto* text = new QLabel(
      "This option allows you to run an application under special diagnostics mode to help the team solve faults", this);
  text->setObjectName("1165");
  text->setWordWrap(true);
  programs = new QPushButton("Programs", this);
  programs->setObjectName("1073");
  back = new QPushButton("< Back", this);
  back->setObjectName("1070");
  back->hide();
  finish = new QPushButton("Finish", this);
  finish->setObjectName("1072");
  finish->setDefault(true);
  cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  // Back starts hidden and Cancel disabled; of the buttons, only Programs and Finish are
  // connected.
  cancel->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(programs);
  buttons->addStretch();
  buttons->addWidget(back);
  buttons->addWidget(finish);
  buttons->addWidget(cancel);
  auto* l = new QVBoxLayout(this);
  l->addWidget(band);
  l->addWidget(text, 1);
  l->addLayout(buttons);
  resize(400, 300);
  // Puts the dialog at the work area's left edge with its top at work height minus dialog height:
  // a work area 1040 high and a dialog 300 high give y=740.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect work = s->availableGeometry();
    move(work.left(), work.height() - height());
  }
  connect(programs, &QPushButton::clicked, this, [this] { BuildProgramsMenu()->popup(QCursor::pos()); });
  connect(finish, &QPushButton::clicked, this, &QDialog::accept);
}

TRunWizardDlg::~TRunWizardDlg() { JX_INFO("Exit"); }

QMenu* TRunWizardDlg::BuildProgramsMenu() {
  // Replacing menu_ destroys the previous menu, so each click rebuilds the menu from disk.
  menu_ = std::make_unique<QMenu>();
  menu_->setObjectName("ProgramsMenu");
  for (const auto& f : ApplicationFolders()) OneLevel(menu_.get(), f);
  return menu_.get();
}

}  // namespace jx::ui
