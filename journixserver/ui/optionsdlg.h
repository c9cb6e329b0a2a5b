#pragma once
// The options dialog: the server's settings on five pages (General,
// Settings, Clients, .NET Profiling, Hidden Options), checked and saved on
// OK. Nothing is stored before OK, except what takes effect at once: a
// deleted client and "Always on Top".
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CTimesyncServer;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace jx::ui {

// The hot-key setting (low byte virtual key, high byte 1 Shift, 2 Ctrl,
// 4 Alt, 8 extended) as a key sequence and back (0 when it has no key).
QString HotKeyText(uint32_t hotKey);
[[nodiscard]] uint32_t HotKeyFromText(const QString& text);

class TOptionsDlg : public QDialog {
  Q_OBJECT
 public:
  // `extended`: the tray menu was opened with SHIFT (hidden pages shown).
  TOptionsDlg(bool extended, CTimesyncServer* timesync, QWidget* owner = nullptr);
  ~TOptionsDlg() override;

  // Checks and saves; false (dialog stays open) when a check failed.
  [[nodiscard]] bool OnOk();
  void OnDefault();
  void OnDeleteClient();
  void OnRunDotNet();

  // What the dialog asks of the shell.
  std::function<bool(uint32_t hotKey)> testHotKey;  // can it be registered?
  std::function<void()> settingsSaved;                // rebuild menu, restart watch, hot key

  QTabWidget* tabs;
  // General
  QKeySequenceEdit* hotKey;
  QRadioButton *storeDirectory, *storeUserFolder, *storeTemp;
  QLineEdit *directory, *rootDirectory, *space, *olderThanDays, *textEditor;
  QPushButton *browseDirectory, *browseRoot;
  QCheckBox *subFolder, *displayWarning, *deleteOlder, *disableJournix;
  QRadioButton *deleteOldFiles, *stopLogging;
  // Settings
  QCheckBox *timesyncEnable, *timesyncSilent, *timesyncImportant, *autoServer, *correctClock, *zipLogs, *alwaysOnTop,
      *developerMode;
  QComboBox* ntpServer;
  QLabel* lastSync;
  // Clients
  QTreeWidget* clientTree;
  QCheckBox *enableLogging, *registryLogging, *perThread, *perModule, *reportPerModule, *autostart;
  QLabel* clientVersion;
  QPushButton* deleteClient;
  // .NET Profiling (null when not shown)
  QRadioButton *logAll = nullptr, *logSelected = nullptr;
  QListWidget *profileList = nullptr, *notProfileList = nullptr;
  QPushButton *addProfile = nullptr, *deleteProfile = nullptr, *addNotProfile = nullptr, *deleteNotProfile = nullptr,
              *runDotNet = nullptr;
  QLineEdit* dotNetApp = nullptr;
  // Hidden Options (null when not shown)
  QCheckBox *netVisible = nullptr, *developerPc = nullptr, *branded = nullptr, *runAvailable = nullptr,
            *internalLogging = nullptr, *hideTray = nullptr;
  QRadioButton *reportToday = nullptr, *reportLast = nullptr;

 private:
  struct ClientRecord {
    uint32_t values[8] = {1, 0, 0, 0, 0, 1, 0, 0};
  };
  QWidget* GeneralPage();
  QWidget* SettingsPage();
  QWidget* ClientsPage();
  QWidget* DotNetPage();
  QWidget* HiddenPage();
  void LoadClients();
  void ShowClient(QTreeWidgetItem* item);
  void StoreClientBox(int field, bool on);
  void UpdateStorageEnabling();
  void UpdateTimesyncEnabling();
  [[nodiscard]] bool Refuse(const std::string& text, const std::string& caption, QWidget* focus);
  ClientRecord* RecordOf(QTreeWidgetItem* item);
  QTreeWidgetItem* TopLevelOf(QTreeWidgetItem* item);

  bool extended_;
  CTimesyncServer* timesync_;
  std::vector<std::unique_ptr<ClientRecord>> records_;
  bool showingClient_ = false;
};

}  // namespace jx::ui
