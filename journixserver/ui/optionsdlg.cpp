/*
 * Builds and runs the server's options dialog, with up to five tabs whose controls are filled from
 * the shared settings as each page is built and written back only when OK passes its checks. The
 * Clients tab mirrors the subkeys of the machine-wide clients key as a tree of project and client
 * items. Each item points into records_, so edits stay in memory until OK writes them to the
 * registry. Hot keys are stored as a packed 32-bit value and converted to and from Qt key
 * sequences for the editor. OnDefault resets only the visible tab's controls.
 */
#include "journixserver/ui/optionsdlg.h"

#include <strings.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>
#include <filesystem>

#include "journixserver/clients.h"
#include "journixserver/core.h"
#include "journixserver/internal_log.h"
#include "journixserver/profiler.h"
#include "journixserver/sessions.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/registry/registry.h"
#include "platform/registry/shared_names.h"
#include "platform/ui/ui.h"

namespace jx::ui {
namespace {

using qx::reg::Hive;
using qx::reg::Key;
using qx::reg::Status;

namespace regname = qx::reg::names;
// Registry value names of a client key, in the order of ClientRecord::values. Indexes 0 to 5 are
// the six check boxes on the Clients tab. Indexes 6 and 7 are the major and minor Journix version,
// which are read for display but never written back.
const char* const kClientValues[8] = {regname::kEnableLogging,       regname::kEnableRegistryLoggingAtStartup,
                                      regname::kSessionPerThread,    regname::kSessionPerModule,
                                      regname::kSendReportPerModule, regname::kAutostartJournixServer,
                                      regname::kJournixVersion,      regname::kJournixVersionMinor};

// ASCII case-insensitive equality, used for program and project names that come from the registry.
bool Same(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }
// The two program names whose client entry cannot be deleted and whose autostart field is set to 0
// whenever a record for them is made or reset.
bool Fixed(const std::string& name) { return Same(name, "regsvr32.exe") || Same(name, "aspnet_wp.exe"); }

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Widgets carry numeric object names, and some of those names repeat across pages (for example
// "1032" and "1022"), so an object name does not pick out a single widget.
QCheckBox* Check(const char* text, const char* id, QWidget* parent) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(id);
  return c;
}

QPushButton* Button(const char* text, const char* id, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(id);
  // Push buttons in a QDialog become the default while focused unless autoDefault is off. With it
  // off, the OK button, made default in the constructor, is the one that Enter presses.
  b->setAutoDefault(false);
  return b;
}

// Non-empty items; an item goes when another one is a proper leading part
// of it, or when it repeats an earlier one.
std::vector<std::string> NormaliseNamespaces(const std::vector<std::string>& items) {
  // The prefix test is purely textual. With {"System", "System.IO", "", "Sys", "Foo", "Foo"},
  // "Sys" removes both "System" and "System.IO", the empty item is skipped and the second "Foo" is
  // a repeat, giving {"Sys", "Foo"}.
  std::vector<std::string> out;
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& s = items[i];
    if (s.empty()) continue;
    bool drop = false;
    for (size_t j = 0; j < items.size() && !drop; ++j)
      drop = !items[j].empty() && items[j].size() < s.size() && s.compare(0, items[j].size(), items[j]) == 0;
    // Only earlier items are compared, so the first copy of a repeated item survives.
    for (size_t j = 0; j < i && !drop; ++j) drop = items[j] == s;
    if (!drop) out.push_back(s);
  }
  return out;
}

// Reads the texts in row order, including empty ones left by an Add that was never typed into;
// NormaliseNamespaces removes those when saving.
std::vector<std::string> Items(QListWidget* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
  return out;
}

// Replaces the whole list, and makes every item editable so that names can be changed in place.
void Fill(QListWidget* l, const std::vector<std::string>& items) {
  l->clear();
  for (const auto& s : items) {
    auto* it = new QListWidgetItem(Q(s), l);
    it->setFlags(it->flags() | Qt::ItemIsEditable);
  }
}

}  // namespace

// The low byte is a key code: letters and digits use their ASCII values, which equal Qt's key
// codes, and 0x70 to 0x87 are F1 to F24. The next byte holds modifier bits: 1 Shift, 2 Ctrl, 4
// Alt, 8 Meta. Example: 0x0341 is 'A' with Shift and Ctrl, and 0x0072 is F3. Any other key code
// gives an empty string, which the editor shows as no shortcut.
QString HotKeyText(uint32_t hk) {
  const uint32_t vk = hk & 0xFF, mods = (hk >> 8) & 0xFF;
  int key = 0;
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) key = static_cast<int>(vk);
  else if (vk >= 0x70 && vk <= 0x87) key = Qt::Key_F1 + static_cast<int>(vk - 0x70);
  if (!key) return {};
  int m = 0;
  if (mods & 1) m |= Qt::SHIFT;
  if (mods & 2) m |= Qt::CTRL;
  if (mods & 4) m |= Qt::ALT;
  if (mods & 8) m |= Qt::META;
  return QKeySequence(m | key).toString(QKeySequence::PortableText);
}

// Inverse of HotKeyText, using only the first combination of the sequence. A key outside letters,
// digits and F1 to F24 gives 0, the same as an empty sequence. Example: Alt+F5 gives key code 0x70
// + 4 = 0x74 and modifier bits 4, so 0x0474.
uint32_t HotKeyFromText(const QString& text) {
  const QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  if (seq.isEmpty()) return 0;
  const QKeyCombination c = seq[0];
  const int key = c.key();
  uint32_t vk = 0;
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) vk = static_cast<uint32_t>(key);
  else if (key >= Qt::Key_F1 && key <= Qt::Key_F24) vk = 0x70 + static_cast<uint32_t>(key - Qt::Key_F1);
  if (!vk) return 0;
  uint32_t mods = 0;
  if (c.keyboardModifiers() & Qt::ShiftModifier) mods |= 1;
  if (c.keyboardModifiers() & Qt::ControlModifier) mods |= 2;
  if (c.keyboardModifiers() & Qt::AltModifier) mods |= 4;
  if (c.keyboardModifiers() & Qt::MetaModifier) mods |= 8;
  return vk | (mods << 8);
}

// Pages are built in tab order, and each reads Settings() when it is built. The .NET page is built
// when the settings make it visible or in extended mode; Hidden Options is built only in extended
// mode. OnOk tests the pointers of those two pages before using them.
TOptionsDlg::TOptionsDlg(bool extended, CTimesyncServer* timesync, QWidget* owner)
    : QDialog(owner), extended_(extended), timesync_(timesync) {
  JX_INFO("WM_INITDIALOG message handler enter");
  setObjectName("Options");
  setWindowTitle("Journix Server - Options");
  tabs = new QTabWidget(this);
  tabs->setObjectName("1036");
  tabs->addTab(GeneralPage(), "General");
  tabs->addTab(SettingsPage(), "Settings");
  tabs->addTab(ClientsPage(), "Clients");
  if (Settings().netOptionsVisible || extended_) tabs->addTab(DotNetPage(), ".NET Profiling");
  if (extended_) tabs->addTab(HiddenPage(), "Hidden Options");
  auto* def = Button("Default", "1022", this);
  auto* ok = Button("OK", "1", this);
  ok->setDefault(true);
  auto* cancel = Button("Cancel", "2", this);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(def);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* l = new QVBoxLayout(this);
  l->addWidget(tabs);
  l->addLayout(buttons);
  connect(def, &QPushButton::clicked, this, &TOptionsDlg::OnDefault);
  // OK closes the dialog only when OnOk returns true; a refused value keeps the dialog open with
  // the offending field focused.
  connect(ok, &QPushButton::clicked, this, [this] {
    if (OnOk()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

TOptionsDlg::~TOptionsDlg() = default;

// Controls are created first and their states are set from the settings afterwards.
// storeLogFilesAt 1 selects Directory, 3 selects the temp directory and any other value the
// username folder. whenExceeded 2 selects Stop logging and any other value Delete old files. Radio
// states are set before their signals are connected, so the explicit UpdateStorageEnabling call
// applies the initial enabling.
QWidget* TOptionsDlg::GeneralPage() {
  const ServerSettings& s = Settings();
  auto* p = new QWidget;
  auto* g = new QGridLayout(p);
  hotKey = new QKeySequenceEdit(QKeySequence(HotKeyText(s.newSessionHotKey), QKeySequence::PortableText), p);
  hotKey->setObjectName("1008");
  g->addWidget(new QLabel("New session hot key:", p), 0, 0);
  g->addWidget(hotKey, 0, 1, 1, 2);
  auto* store = new QButtonGroup(p);
  storeDirectory = new QRadioButton("Directory", p);
  storeDirectory->setObjectName("1009");
  directory = new QLineEdit(Q(s.directory), p);
  directory->setObjectName("1010");
  browseDirectory = Button("...", "1011", p);
  storeUserFolder = new QRadioButton("Username folder in", p);
  storeUserFolder->setObjectName("1012");
  rootDirectory = new QLineEdit(Q(s.rootDirectory), p);
  rootDirectory->setObjectName("1013");
  browseRoot = Button("...", "1014", p);
  storeTemp = new QRadioButton("System temp directory", p);
  storeTemp->setObjectName("1021");
  for (auto* r : {storeDirectory, storeUserFolder, storeTemp}) store->addButton(r);
  g->addWidget(storeDirectory, 1, 0);
  g->addWidget(directory, 1, 1);
  g->addWidget(browseDirectory, 1, 2);
  g->addWidget(storeUserFolder, 2, 0);
  g->addWidget(rootDirectory, 2, 1);
  g->addWidget(browseRoot, 2, 2);
  g->addWidget(storeTemp, 3, 0);
  subFolder = Check("Sub folder for each program", "1015", p);
  g->addWidget(subFolder, 4, 0, 1, 3);
  space = new QLineEdit(QString::number(s.spaceForLoggingMB.load()), p);
  space->setObjectName("1016");
  g->addWidget(new QLabel("Space for logging:", p), 5, 0);
  g->addWidget(space, 5, 1);
  g->addWidget(new QLabel("MB", p), 5, 2);
  auto* when = new QGroupBox("When exceeded:", p);
  deleteOldFiles = new QRadioButton("Delete old files", when);
  deleteOldFiles->setObjectName("1017");
  stopLogging = new QRadioButton("Stop logging", when);
  stopLogging->setObjectName("1018");
  auto* wl = new QHBoxLayout(when);
  wl->addWidget(deleteOldFiles);
  wl->addWidget(stopLogging);
  g->addWidget(when, 6, 0, 1, 3);
  displayWarning = Check("Display warning message", "1019", p);
  g->addWidget(displayWarning, 7, 0, 1, 3);
  deleteOlder = Check("Delete log files older than:", "1032", p);
  olderThanDays = new QLineEdit(QString::number(s.deleteOlderThanDays.load()), p);
  olderThanDays->setObjectName("1053");
  g->addWidget(deleteOlder, 8, 0);
  g->addWidget(olderThanDays, 8, 1);
  g->addWidget(new QLabel("days", p), 8, 2);
  disableJournix = Check("Disable Journix", "1022", p);
  g->addWidget(disableJournix, 9, 0, 1, 3);
  textEditor = new QLineEdit(Q(s.textEditor), p);
  textEditor->setObjectName("1006");
  // This field is never shown, yet OnOk saves its text and OnDefault resets it.
  textEditor->hide();

  (s.storeLogFilesAt == 1 ? storeDirectory : s.storeLogFilesAt == 3 ? storeTemp : storeUserFolder)->setChecked(true);
  subFolder->setChecked(s.subFolderForEachProgram != 0);
  (s.whenExceeded == 2 ? stopLogging : deleteOldFiles)->setChecked(true);
  displayWarning->setChecked(s.displayWarningMessage != 0);
  deleteOlder->setChecked(s.enableDeleteOlderThan != 0);
  disableJournix->setChecked(s.disableJournix != 0);
  // The days field follows the check box now, and later through the signal connected below.
  olderThanDays->setEnabled(deleteOlder->isChecked());
  UpdateStorageEnabling();
  for (auto* r : {storeDirectory, storeUserFolder, storeTemp})
    connect(r, &QRadioButton::toggled, this, &TOptionsDlg::UpdateStorageEnabling);
  connect(deleteOlder, &QCheckBox::toggled, olderThanDays, &QLineEdit::setEnabled);
  // Shared by both browse buttons. A returned folder replaces the edit's text, and when the dialog
  // returns nothing the text stays as it was.
  auto browse = [this](QLineEdit* edit) {
    qx::ui::FileDialogRequest r;
    r.title = "Select Folder";
    r.folder = true;
    r.initialDir = edit->text().toStdString();
    r.owner = this;
    if (auto f = qx::ui::FileDialog(r)) edit->setText(Q(f->fileName));
  };
  connect(browseDirectory, &QPushButton::clicked, this, [=, this] { browse(directory); });
  connect(browseRoot, &QPushButton::clicked, this, [=, this] { browse(rootDirectory); });
  return p;
}

// Each path edit and its browse button are usable only while their own storage choice is checked;
// the temp choice disables both rows.
void TOptionsDlg::UpdateStorageEnabling() {
  directory->setEnabled(storeDirectory->isChecked());
  browseDirectory->setEnabled(storeDirectory->isChecked());
  rootDirectory->setEnabled(storeUserFolder->isChecked());
  browseRoot->setEnabled(storeUserFolder->isChecked());
}

// The auto-set server box is always disabled and is neither read nor saved. The developer group is
// shown when bit 1 of modes is set or in extended mode, and its box shows bit 2.
QWidget* TOptionsDlg::SettingsPage() {
  const ServerSettings& s = Settings();
  auto* p = new QWidget;
  auto* l = new QVBoxLayout(p);
  auto* ts = new QGroupBox("Time Synchronization", p);
  auto* tl = new QGridLayout(ts);
  timesyncEnable = Check("Enable", "1046", ts);
  ntpServer = new QComboBox(ts);
  ntpServer->setObjectName("1045");
  ntpServer->setMaxVisibleItems(8);
  timesyncSilent = Check("Silent (no notification messages)", "1047", ts);
  timesyncImportant = Check("Important (frequent resynchronization)", "1048", ts);
  autoServer = Check("Auto-set server (based on time zone)", "1049", ts);
  autoServer->setEnabled(false);
  correctClock = Check("Correct PC clock", "1050", ts);
  lastSync = new QLabel(Q(s.timesyncLastCorrectTime), ts);
  lastSync->setObjectName("1051");
  tl->addWidget(timesyncEnable, 0, 0);
  tl->addWidget(new QLabel("NTP server:", ts), 1, 0);
  tl->addWidget(ntpServer, 1, 1);
  tl->addWidget(timesyncSilent, 2, 0, 1, 2);
  tl->addWidget(timesyncImportant, 3, 0, 1, 2);
  tl->addWidget(autoServer, 4, 0, 1, 2);
  tl->addWidget(correctClock, 5, 0, 1, 2);
  tl->addWidget(new QLabel("Last sync time:", ts), 6, 0);
  tl->addWidget(lastSync, 6, 1);
  l->addWidget(ts);
  auto* rs = new QGroupBox("Send Report Settings", p);
  auto* rl = new QVBoxLayout(rs);
  zipLogs = Check("Zip log session files", "1032", rs);
  alwaysOnTop = Check("Always on Top", "1033", rs);
  rl->addWidget(zipLogs);
  rl->addWidget(alwaysOnTop);
  l->addWidget(rs);
  auto* dev = new QGroupBox("This is a Developer PC", p);
  dev->setObjectName("1076");
  developerMode = Check("Developer Mode", "1077", dev);
  (new QVBoxLayout(dev))->addWidget(developerMode);
  dev->setVisible((s.modes & 1) || extended_);
  l->addWidget(dev);

  // The NTP server choices come from the time-sync object; without one the list stays empty.
  if (timesync_)
    for (const auto& n : timesync_->Servers()) ntpServer->addItem(Q(n));
  ntpServer->setCurrentIndex(timesync_ ? timesync_->Index() : 0);
  timesyncEnable->setChecked(s.enableTimesync != 0);
  timesyncSilent->setChecked(s.timesyncSilent != 0);
  timesyncImportant->setChecked(s.timesyncImportant != 0);
  correctClock->setChecked(s.timesyncCorrectClock != 0);
  zipLogs->setChecked(s.zipLogSessionFiles != 0);
  alwaysOnTop->setChecked(s.alwaysOnTop != 0);
  developerMode->setChecked((s.modes & 2) != 0);
  UpdateTimesyncEnabling();
  connect(timesyncEnable, &QCheckBox::toggled, this, &TOptionsDlg::UpdateTimesyncEnabling);
  return p;
}

// Every time-sync control except the Enable box, the auto-set box and the last-sync label follows
// the Enable box.
void TOptionsDlg::UpdateTimesyncEnabling() {
  const bool on = timesyncEnable->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(ntpServer), static_cast<QWidget*>(timesyncSilent),
                     static_cast<QWidget*>(timesyncImportant), static_cast<QWidget*>(correctClock)})
    w->setEnabled(on);
}

// All client controls start disabled except the version label; ShowClient enables them once a
// record is selected.
QWidget* TOptionsDlg::ClientsPage() {
  auto* p = new QWidget;
  auto* l = new QHBoxLayout(p);
  auto* left = new QVBoxLayout;
  left->addWidget(new QLabel("Clients:", p));
  clientTree = new QTreeWidget(p);
  clientTree->setObjectName("1049");
  clientTree->setHeaderHidden(true);
  left->addWidget(clientTree);
  l->addLayout(left, 1);
  auto* box = new QGroupBox("Client settings:", p);
  auto* bl = new QVBoxLayout(box);
  enableLogging = Check("Enable logging", "1034", box);
  registryLogging = Check("Enable registry settings logging at startup", "1038", box);
  perThread = Check("Create session per thread", "1035", box);
  perModule = Check("Create session per module", "1036", box);
  reportPerModule = Check("Send report per module", "1037", box);
  autostart = Check("Autostart Journix Server", "1032", box);
  clientVersion = new QLabel("Journix Ver. undefined", box);
  clientVersion->setObjectName("1052");
  deleteClient = Button("Delete Client", "1031", box);
  for (QWidget* w : {static_cast<QWidget*>(enableLogging), static_cast<QWidget*>(registryLogging),
                     static_cast<QWidget*>(perThread), static_cast<QWidget*>(perModule),
                     static_cast<QWidget*>(reportPerModule), static_cast<QWidget*>(autostart),
                     static_cast<QWidget*>(clientVersion), static_cast<QWidget*>(deleteClient)}) {
    bl->addWidget(w);
    w->setEnabled(w == clientVersion);
  }
  l->addWidget(box);
  // Field of the client record each box edits.
  const std::pair<QCheckBox*, int> boxes[] = {{enableLogging, 0}, {registryLogging, 1}, {perThread, 2},
                                              {perModule, 3},     {reportPerModule, 4}, {autostart, 5}};
  // The init-capture copies the field index, since a structured binding cannot be captured
  // directly before C++20.
  for (const auto& [cb, field] : boxes)
    connect(cb, &QCheckBox::toggled, this, [this, field = field](bool on) { StoreClientBox(field, on); });
  // currentItemChanged also passes the previous item, which is ignored here.
  connect(clientTree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* it) { ShowClient(it); });
  connect(deleteClient, &QPushButton::clicked, this, &TOptionsDlg::OnDeleteClient);
  // LoadClients makes the first top-level item current, which fires currentItemChanged and fills
  // the boxes through ShowClient.
  LoadClients();
  return p;
}

// Each item stores a raw pointer into records_ as its UserRole data. The pointer stays valid until
// the next LoadClients clears records_. An item without such data gives null.
TOptionsDlg::ClientRecord* TOptionsDlg::RecordOf(QTreeWidgetItem* item) {
  return item ? static_cast<ClientRecord*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Settings live on top-level items, so every client under a project shares the project's record.
QTreeWidgetItem* TOptionsDlg::TopLevelOf(QTreeWidgetItem* item) {
  while (item && item->parent()) item = item->parent();
  return item;
}

// Rebuilds the tree and records from the subkeys of the machine-wide clients key; if that key
// cannot be opened, the tree stays empty. A client with a project name goes under a top-level
// project item that has its own record. A client without one becomes a top-level item.
void TOptionsDlg::LoadClients() {
  clientTree->clear();
  records_.clear();
  Key clients;
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) != Status::Ok) return;
  std::vector<std::string> names;
  clients.EnumSubKeys(names);
  auto newRecord = [&](const std::string& name) {
    records_.push_back(std::make_unique<ClientRecord>());
    // Defaults come from ClientRecord, and the fixed programs get autostart (field 5) off before
    // any registry value is applied.
    if (Fixed(name)) records_.back()->values[5] = 0;
    return records_.back().get();
  };
  auto topLevel = [&](const std::string& name) -> QTreeWidgetItem* {
    for (int i = 0; i < clientTree->topLevelItemCount(); ++i)
      if (Same(clientTree->topLevelItem(i)->text(0).toStdString(), name)) return clientTree->topLevelItem(i);
    return nullptr;
  };
  for (const auto& name : names) {
    Key k;
    if (clients.OpenSubKey(name, k) != Status::Ok) continue;
    std::string project;
    // The stored project name is cut at its first NUL character; when the value is missing, the
    // client has no project.
    if (k.GetString(regname::kProjectName, project) == Status::Ok) project = project.substr(0, project.find('\0'));
    else project.clear();
    QTreeWidgetItem* projectItem = nullptr;
    if (!project.empty()) {
      projectItem = topLevel(project);
      if (!projectItem) {
        projectItem = new QTreeWidgetItem(clientTree, {Q(project)});
        projectItem->setData(0, Qt::UserRole, QVariant::fromValue<void*>(newRecord(project)));
      }
    }
    // Only top-level items are searched, case-insensitively. A client whose name matches an
    // existing project or top-level client reuses that record, and its registry values overwrite
    // the record's fields.
    QTreeWidgetItem* item = topLevel(name);
    ClientRecord* rec = item ? RecordOf(item) : newRecord(name);
    // A value missing from the key keeps the record's current value, so defaults survive in keys
    // that lack some values.
    for (int f = 0; f < 8; ++f) {
      uint32_t v;
      if (k.GetDword(kClientValues[f], v) == Status::Ok) rec->values[f] = v;
    }
    if (!item) {
      item = projectItem ? new QTreeWidgetItem(projectItem, {Q(name)}) : new QTreeWidgetItem(clientTree, {Q(name)});
      item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(rec));
    }
  }
  // The tree is sorted and expanded, and then its first top-level item is made current.
  clientTree->sortItems(0, Qt::AscendingOrder);
  clientTree->expandAll();
  if (clientTree->topLevelItemCount() > 0) clientTree->setCurrentItem(clientTree->topLevelItem(0));
}

// The check boxes show the top-level record, while the version label shows the selected item's own
// record. showingClient_ is held true while the boxes are set, so their toggled signals do not
// write back into the record through StoreClientBox.
void TOptionsDlg::ShowClient(QTreeWidgetItem* item) {
  QTreeWidgetItem* top = TopLevelOf(item);
  ClientRecord* rec = RecordOf(top);
  showingClient_ = true;
  const std::pair<QCheckBox*, int> boxes[] = {{enableLogging, 0}, {registryLogging, 1}, {perThread, 2},
                                              {perModule, 3},     {reportPerModule, 4}, {autostart, 5}};
  for (const auto& [cb, field] : boxes) {
    cb->setEnabled(rec != nullptr);
    cb->setChecked(rec && rec->values[field] != 0);
  }
  // Send report per module is editable only while Create session per module is checked.
  reportPerModule->setEnabled(rec && perModule->isChecked());
  // Fixed is tested on the top-level name, so a client under a project is judged by the project's
  // name.
  deleteClient->setEnabled(top && !Fixed(top->text(0).toStdString()));
  ClientRecord* own = RecordOf(item);
  // Example: with values 6 and 7 of 3 and 12, the label reads "Journix Ver. 3.12". A major version
  // of 0 shows "undefined".
  clientVersion->setText(own && own->values[6] ? QString::asprintf("Journix Ver. %d.%d", own->values[6], own->values[7])
                                               : QString("Journix Ver. undefined"));
  showingClient_ = false;
}

// Writes one box into the record of the current top-level item, and does nothing while ShowClient
// is filling the boxes.
void TOptionsDlg::StoreClientBox(int field, bool on) {
  if (showingClient_) return;
  ClientRecord* rec = RecordOf(TopLevelOf(clientTree->currentItem()));
  if (!rec) return;
  rec->values[field] = on ? 1 : 0;
  // Turning per-module sessions off also clears per-module reports; the setChecked call re-enters
  // this method for field 4 with the same 0.
  if (field == 3) {
    if (!on) {
      rec->values[4] = 0;
      reportPerModule->setChecked(false);
    }
    reportPerModule->setEnabled(on);
  }
}

// Deletes the selected item's client keys and then offers to remove their session files. Deleting
// the tree item also deletes its children. The record stays in records_ until the next reload.
void TOptionsDlg::OnDeleteClient() {
  QTreeWidgetItem* item = clientTree->currentItem();
  if (!item) return;
  const std::string name = item->text(0).toStdString();
  // Unlike in ShowClient, Fixed is tested here on the selected item's own name.
  if (Fixed(name)) return;
  std::vector<std::string> deleted;
  qx::Error error;
  if (!DeleteClientKeys(name, deleted, &error)) {
    qx::ui::MessageBox(error.Message(), "Error", qx::ui::Icon::Error);
    return;
  }
  delete item;
  // DeleteClientKeys reports the names it removed, and their session folders are measured. When
  // nothing is on disk, no question is asked.
  const auto folders = ClientSessionFolders(deleted);
  const uint64_t size = SessionFilesSize(folders);
  if (size == 0) return;
  qx::ui::MessageBoxRequest r;
  r.text = "The client <" + name + "> has " + SizeText(size) + " of session files on your PC.\r\n\nDo you want to delete them?";
  r.caption = "Information";
  r.icon = qx::ui::Icon::Question;
  r.buttons = qx::ui::Buttons::YesNo;
  r.defaultButton = 1;
  r.owner = this;
  if (qx::ui::MessageBox(r) != qx::ui::Answer::Yes) return;
  for (const auto& f : folders)
    if (!DeleteSessionFolder(f, &error)) qx::ui::MessageBox(error.Message(), "Error", qx::ui::Icon::Error);
  // The cached folder total is recounted from disk after the deletions, even if some folders could
  // not be removed.
  FolderTotal() = GetFolderSize(GetSessionDir());
}

// Only the selected-namespaces list and its buttons follow the Log selected choice; the Do not log
// list is always editable. Entries are edited in place and tidied by NormaliseNamespaces when OK
// saves them.
QWidget* TOptionsDlg::DotNetPage() {
  const ServerSettings& s = Settings();
  auto* p = new QWidget;
  auto* l = new QGridLayout(p);
  auto* ns = new QGroupBox("Namespaces", p);
  auto* nl = new QGridLayout(ns);
  logAll = new QRadioButton("Log all", ns);
  logAll->setObjectName("1037");
  logSelected = new QRadioButton("Log selected", ns);
  logSelected->setObjectName("1038");
  profileList = new QListWidget(ns);
  profileList->setObjectName("1034");
  addProfile = Button("Add", "1036", ns);
  deleteProfile = Button("Delete", "1035", ns);
  notProfileList = new QListWidget(ns);
  notProfileList->setObjectName("1033");
  addNotProfile = Button("Add", "1032", ns);
  deleteNotProfile = Button("Delete", "1031", ns);
  nl->addWidget(logAll, 0, 0);
  nl->addWidget(logSelected, 1, 0);
  nl->addWidget(profileList, 2, 0, 1, 2);
  nl->addWidget(addProfile, 3, 0);
  nl->addWidget(deleteProfile, 3, 1);
  nl->addWidget(new QLabel("Do not log:", ns), 0, 2);
  nl->addWidget(notProfileList, 2, 2, 1, 2);
  nl->addWidget(addNotProfile, 3, 2);
  nl->addWidget(deleteNotProfile, 3, 3);
  l->addWidget(ns, 0, 0, 1, 3);
  auto* app = new QGroupBox("Profile .NET Application", p);
  auto* al = new QGridLayout(app);
  dotNetApp = new QLineEdit(Q(s.netLastApplication), app);
  dotNetApp->setObjectName("1056");
  auto* browse = Button("...", "1057", app);
  runDotNet = Button("Run", "1055", app);
  al->addWidget(new QLabel("Select application to profile:", app), 0, 0, 1, 2);
  al->addWidget(dotNetApp, 1, 0);
  al->addWidget(browse, 1, 1);
  al->addWidget(runDotNet, 1, 2);
  l->addWidget(app, 1, 0, 1, 3);

  (s.netProfileAll ? logAll : logSelected)->setChecked(true);
  Fill(profileList, s.netProfile);
  Fill(notProfileList, s.netNotProfile);
  auto enabling = [this] {
    const bool sel = logSelected->isChecked();
    profileList->setEnabled(sel);
    addProfile->setEnabled(sel);
    deleteProfile->setEnabled(sel);
  };
  enabling();
  // Both radio buttons share a parent and are auto-exclusive, so connecting logAll's toggle covers
  // changes in either direction.
  connect(logAll, &QRadioButton::toggled, this, enabling);
  // A new empty item goes at the current row, or at the end when no row is current, and opens
  // straight in the editor.
  auto add = [](QListWidget* list) {
    const int at = list->currentRow() >= 0 ? list->currentRow() : list->count();
    auto* it = new QListWidgetItem;
    it->setFlags(it->flags() | Qt::ItemIsEditable);
    list->insertItem(at, it);
    list->setCurrentItem(it);
    list->editItem(it);
  };
  // After removal, the same row becomes current, or the new last row when the removed item was
  // last.
  auto remove = [](QListWidget* list) {
    const int row = list->currentRow();
    if (row < 0) return;
    delete list->takeItem(row);
    if (list->count() > 0) list->setCurrentRow(std::min(row, list->count() - 1));
  };
  connect(addProfile, &QPushButton::clicked, this, [=, this] { add(profileList); });
  connect(addNotProfile, &QPushButton::clicked, this, [=, this] { add(notProfileList); });
  connect(deleteProfile, &QPushButton::clicked, this, [=, this] { remove(profileList); });
  connect(deleteNotProfile, &QPushButton::clicked, this, [=, this] { remove(notProfileList); });
  connect(browse, &QPushButton::clicked, this, [this] {
    qx::ui::FileDialogRequest r;
    r.title = "Select .NET Application";
    r.filter = "Applications (*.exe)|*.exe|All Files (*.*)|*.*";
    r.fileMustExist = true;
    r.owner = this;
    if (auto f = qx::ui::FileDialog(r)) dotNetApp->setText(Q(f->fileName));
  });
  connect(runDotNet, &QPushButton::clicked, this, &TOptionsDlg::OnRunDotNet);
  return p;
}

// The profiler is registered first, and if that fails the application is not started. The edit's
// whole text is passed as a single argument, and a negative result counts as failure.
void TOptionsDlg::OnRunDotNet() {
  if (!RegisterDotNetProfiler()) {
    qx::ui::MessageBox("Unable to register ZoLogProfiler.dll", "Profiling .NET Application", qx::ui::Icon::Error);
    return;
  }
  if (StartChildProgram({dotNetApp->text().toStdString()}) < 0)
    qx::ui::MessageBox("Unable to run selected application", "Profiling .NET Application", qx::ui::Icon::Error);
}

// Built only in extended mode. Most boxes mirror settings fields and bits 1 and 0x100 of modes.
// Internal logging is read instead from the current user's server key; when that value is missing,
// it is written as 0 and the box shows unchecked. report 2 selects Today, and any other value Last
// session.
QWidget* TOptionsDlg::HiddenPage() {
  const ServerSettings& s = Settings();
  auto* p = new QWidget;
  auto* l = new QVBoxLayout(p);
  netVisible = Check(".NET Profile options page is visible", "1032", p);
  developerPc = Check("This is a Developer PC", "1033", p);
  branded = Check("This is branded software", "1034", p);
  runAvailable = Check("Run feature is available", "1035", p);
  internalLogging = Check("Internal Logging Enabled", "1036", p);
  auto* rep = new QGroupBox("Reports from Command Line", p);
  reportToday = new QRadioButton("Today session files", rep);
  reportToday->setObjectName("1174");
  reportLast = new QRadioButton("Last session only", rep);
  reportLast->setObjectName("1175");
  auto* rl = new QVBoxLayout(rep);
  rl->addWidget(reportToday);
  rl->addWidget(reportLast);
  hideTray = Check("Hide Tray Icon", "1176", p);
  for (QWidget* w : {static_cast<QWidget*>(netVisible), static_cast<QWidget*>(developerPc),
                     static_cast<QWidget*>(branded), static_cast<QWidget*>(runAvailable),
                     static_cast<QWidget*>(internalLogging), static_cast<QWidget*>(rep), static_cast<QWidget*>(hideTray)})
    l->addWidget(w);
  netVisible->setChecked(s.netOptionsVisible != 0);
  developerPc->setChecked((s.modes & 1) != 0);
  branded->setChecked((s.modes & 0x100) != 0);
  runAvailable->setChecked(s.runFeatureAvailable != 0);
  Key user;
  uint32_t internal = 0;
  if (Key::Open(Hive::CurrentUser, kServerKey, user, true) == Status::Ok &&
      user.GetDword(regname::kInternalLoggingEnabled, internal) != Status::Ok)
    user.SetDword(regname::kInternalLoggingEnabled, 0);
  internalLogging->setChecked(internal != 0);
  (s.report == 2 ? reportToday : reportLast)->setChecked(true);
  hideTray->setChecked(s.hideTrayIcon != 0);
  return p;
}

// Shows the error, then walks up the field's parents until one is a tab page and switches to that
// tab. It focuses the field and returns false, so that OnOk can end with return Refuse(...).
bool TOptionsDlg::Refuse(const std::string& text, const std::string& caption, QWidget* focus) {
  qx::ui::MessageBoxRequest r;
  r.text = text;
  r.caption = caption;
  r.icon = qx::ui::Icon::Error;
  r.owner = this;
  qx::ui::MessageBox(r);
  for (QWidget* w = focus; w; w = w->parentWidget())
    if (int i = tabs->indexOf(w); i >= 0) tabs->setCurrentIndex(i);
  focus->setFocus();
  return false;
}

// Every value is checked before any setting changes, so a refusal leaves the settings as they
// were, although folders may already have been created by the checks. The dialog state is then
// copied into Settings() and the client records are written to their keys. Finally the settings go
// to SaveRegistryKey and the running server is adjusted.
bool TOptionsDlg::OnOk() {
  JX_INFO("IDOK message handler");
  ServerSettings& s = Settings();
  bool ok = false;
  const int spaceMb = space->text().trimmed().toInt(&ok);
  if (!ok || spaceMb <= 0) return Refuse("Enter integer positive number", "Space for logging", space);
  std::string dir = directory->text().toStdString(), root = rootDirectory->text().toStdString();
  // An existing folder (EEXIST) is accepted as well as a new one. The path gets a trailing slash
  // and is made absolute before it is stored.
  auto makeFolder = [](std::string& path) {
    if (path.empty()) return false;
    if (path.back() != '/') path += '/';
    if (!CreateDirectoryPath(path) && errno != EEXIST) return false;
    std::error_code ec;
    path = std::filesystem::absolute(path, ec).string();
    return true;
  };
  if (storeDirectory->isChecked() && !makeFolder(dir))
    return Refuse(qx::Format("Unable to create directory\n%s", directory->text().toStdString().c_str()), "Directory",
                  directory);
  if (storeUserFolder->isChecked() && !makeFolder(root))
    return Refuse(qx::Format("Unable to create directory\n%s", rootDirectory->text().toStdString().c_str()),
                  "Username folder", rootDirectory);
  const uint32_t newHotKey = HotKeyFromText(hotKey->keySequence().toString(QKeySequence::PortableText));
  // The hot key is tested only when it differs from the saved one and a test callback is set.
  if (newHotKey != s.newSessionHotKey && testHotKey && !testHotKey(newHotKey))
    return Refuse("Unable to register hot key", "New session hot key", hotKey);
  // With deletion of old files turned off, the day count falls back to the default rather than the
  // field's text.
  uint32_t days = kDefaultDeleteOlderThanDays;
  if (deleteOlder->isChecked()) {
    const int d = olderThanDays->text().trimmed().toInt(&ok);
    if (!ok || d <= 0) return Refuse("Enter integer positive number", "Delete log files older than", olderThanDays);
    days = static_cast<uint32_t>(d);
  }

  // Taken before the storage settings change, so that a move of the session directory can be
  // detected below.
  const std::string oldRoot = GetSessionDir();
  s.newSessionHotKey = newHotKey;
  // 1 is Directory, 2 the username folder and 3 temp. The path of an option that is not chosen
  // keeps its old value.
  s.storeLogFilesAt = storeDirectory->isChecked() ? 1 : storeUserFolder->isChecked() ? 2 : 3;
  if (storeDirectory->isChecked()) s.directory = dir;
  if (storeUserFolder->isChecked()) s.rootDirectory = root;
  s.subFolderForEachProgram = subFolder->isChecked() ? 1 : 0;
  s.spaceForLoggingMB = static_cast<uint32_t>(spaceMb);
  s.whenExceeded = stopLogging->isChecked() ? 2 : 1;
  s.displayWarningMessage = displayWarning->isChecked() ? 1 : 0;
  s.enableDeleteOlderThan = deleteOlder->isChecked() ? 1 : 0;
  s.deleteOlderThanDays = days;
  s.disableJournix = disableJournix->isChecked() ? 1 : 0;
  s.textEditor = textEditor->text().toStdString();
  // The old enable state and server index are kept so that the code below can decide whether to
  // reconnect.
  const bool wasEnabled = s.enableTimesync != 0;
  const int oldIndex = timesync_ ? timesync_->Index() : 0;
  s.enableTimesync = timesyncEnable->isChecked() ? 1 : 0;
  s.timesyncSilent = timesyncSilent->isChecked() ? 1 : 0;
  s.timesyncImportant = timesyncImportant->isChecked() ? 1 : 0;
  s.timesyncCorrectClock = correctClock->isChecked() ? 1 : 0;
  if (timesync_ && ntpServer->currentIndex() >= 0) timesync_->SetIndex(ntpServer->currentIndex());
  s.zipLogSessionFiles = zipLogs->isChecked() ? 1 : 0;
  s.alwaysOnTop = alwaysOnTop->isChecked() ? 1 : 0;
  // Bits 0x1, 0x2 and 0x100 are rebuilt and all other bits are kept. Example: modes 0x205 with
  // only Developer PC checked gives 0x205 & ~0x103 = 0x204, then | 1 = 0x205.
  uint32_t modes = s.modes & ~0x103u;
  // Without the Hidden Options page, the Developer PC and branded bits keep their current values.
  const bool pc = developerPc ? developerPc->isChecked() : (s.modes & 1) != 0;
  const bool brand = branded ? branded->isChecked() : (s.modes & 0x100) != 0;
  modes |= (pc ? 1u : 0u) | (developerMode->isChecked() ? 2u : 0u) | (brand ? 0x100u : 0u);
  s.modes = modes;
  // Set only when the Hidden Options page was built. .NET visibility and internal logging are also
  // written to the current user's server key.
  if (netVisible) {
    s.netOptionsVisible = netVisible->isChecked() ? 1 : 0;
    s.runFeatureAvailable = runAvailable->isChecked() ? 1 : 0;
    s.internalLoggingEnabled = internalLogging->isChecked() ? 1 : 0;
    s.report = reportToday->isChecked() ? 2 : 3;
    s.hideTrayIcon = hideTray->isChecked() ? 1 : 0;
    Key user;
    if (Key::Open(Hive::CurrentUser, kServerKey, user, true) == Status::Ok) {
      user.SetDword(regname::kNetOptionsVisible, s.netOptionsVisible);
      user.SetDword(regname::kInternalLoggingEnabled, s.internalLoggingEnabled);
    }
  }
  // logAll exists only when the .NET page was built; empty and redundant namespaces are dropped as
  // the lists are saved.
  if (logAll) {
    s.netProfileAll = logAll->isChecked() ? 1 : 0;
    s.netProfile = NormaliseNamespaces(Items(profileList));
    s.netNotProfile = NormaliseNamespaces(Items(notProfileList));
    s.netLastApplication = dotNetApp->text().toStdString();
  }

  // Every client key gets the record of its top-level item.
  Key clients;
  if (Key::Open(Hive::LocalMachine, kClientsKey, clients) == Status::Ok) {
    // The recursion passes the top-level record down, so each client under a project gets the
    // project's six fields. An item whose key cannot be opened is skipped, but its children are
    // still visited. Version fields 6 and 7 are never written.
    std::function<void(QTreeWidgetItem*, ClientRecord*)> write = [&](QTreeWidgetItem* it, ClientRecord* rec) {
      Key k;
      if (clients.OpenSubKey(it->text(0).toStdString(), k) == Status::Ok)
        for (int f = 0; f < 6; ++f) k.SetDword(kClientValues[f], rec->values[f]);
      for (int c = 0; c < it->childCount(); ++c) write(it->child(c), rec);
    };
    for (int i = 0; i < clientTree->topLevelItemCount(); ++i)
      write(clientTree->topLevelItem(i), RecordOf(clientTree->topLevelItem(i)));
  }
  SaveRegistryKey(timesync_);

  // A changed session directory drops all open sessions, creates the new folder and recounts its
  // size.
  if (GetSessionDir() != oldRoot) {
    ResetAllSessions();
    if (!CreateDirectoryPath(GetSessionDir())) JX_WARNING("Cannot create <%s>", GetSessionDir().c_str());
    FolderTotal() = GetFolderSize(GetSessionDir());
  }
  // Both flags are cleared on every successful OK.
  LoggingStopped() = false;
  WarningShown() = false;
  if (timesync_) {
    timesync_->SetFlags(s.timesyncImportant != 0, s.timesyncCorrectClock != 0);
    // The time-sync object reconnects only when time sync is on and has just been enabled or the
    // server choice changed.
    if (s.enableTimesync && (!wasEnabled || oldIndex != timesync_->Index())) timesync_->Connect();
  }
  // The optional callback runs last, after everything above has been applied.
  if (settingsSaved) settingsSaved();
  return true;
}

// Resets only the controls of the tab being shown, picked by its title; nothing is saved until OK.
// The Hidden Options tab has no defaults. On the Settings tab, Always on Top and Developer Mode
// are left as they are.
void TOptionsDlg::OnDefault() {
  const QString tab = tabs->tabText(tabs->currentIndex());
  if (tab == "General") {
    textEditor->setText(kDefaultTextEditor);
    hotKey->setKeySequence(QKeySequence(HotKeyText(kDefaultNewSessionHotKey), QKeySequence::PortableText));
    storeUserFolder->setChecked(true);
    rootDirectory->setText(Q(DefaultRootDirectory()));
    directory->clear();
    subFolder->setChecked(true);
    space->setText(QString::number(kDefaultSpaceForLoggingMB));
    deleteOldFiles->setChecked(true);
    displayWarning->setChecked(false);
    disableJournix->setChecked(false);
    deleteOlder->setChecked(false);
    olderThanDays->setText(QString::number(kDefaultDeleteOlderThanDays));
    UpdateStorageEnabling();
  } else if (tab == "Settings") {
    ntpServer->setCurrentIndex(0);
    timesyncEnable->setChecked(true);
    for (auto* c : {timesyncSilent, timesyncImportant, correctClock, zipLogs}) c->setChecked(false);
    UpdateTimesyncEnabling();
  } else if (tab == "Clients") {
    QTreeWidgetItem* top = TopLevelOf(clientTree->currentItem());
    if (ClientRecord* rec = RecordOf(top)) {
      *rec = ClientRecord{};
      if (Fixed(top->text(0).toStdString())) rec->values[5] = 0;
      ShowClient(clientTree->currentItem());
    }
  } else if (tab == ".NET Profiling") {
    logAll->setChecked(true);
    Fill(profileList, {});
    // The Do not log list is refilled from the default array, while the selected-namespaces list
    // is emptied.
    Fill(notProfileList, {std::begin(kDefaultNetNotProfile), std::end(kDefaultNetNotProfile)});
  }
}

}  // namespace jx::ui
