#pragma once
// TOptionsForm: "Image Cache Options": what the editor does when the image
// cache is missing or out of date, whether a loaded movie gets its cache at
// once, and a button that builds the cache now.
#include <QDialog>
#include <functional>

class QCheckBox;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TOptionsForm : public QDialog {
 public:
  explicit TOptionsForm(QWidget* parent = nullptr);

  QGroupBox* GroupBox1;
  QRadioButton* CachePrompt;
  QRadioButton* CacheAuto;
  QRadioButton* CacheNothing;
  QCheckBox* AutoCache;
  QPushButton* CreateCacheBtn;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  // The main window's image-cache command, run as by a button (it builds
  // without asking).
  std::function<void()> OnCreateCache;

  void CreateCacheBtnClick();
  void HelpBtnClick();

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
