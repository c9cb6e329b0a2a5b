#pragma once
// The Run wizard: a one-page window whose "Programs" button shows the
// user's Start menu (the .desktop entries of the XDG applications folders)
// as a cascading menu.
#include <QDialog>
#include <memory>
#include <string>

class QMenu;
class QPushButton;

namespace jx::ui {

// Fills `menu` with the folder's subfolders (as submenus) and its program
// entries (".desktop" files), every item carrying command 310.
void OneLevel(QMenu* menu, const std::string& folder);

class TRunWizardDlg : public QDialog {
  Q_OBJECT
 public:
  explicit TRunWizardDlg(QWidget* owner = nullptr);
  ~TRunWizardDlg() override;
  // Rebuilds the programs menu from the applications folders.
  QMenu* BuildProgramsMenu();
  QPushButton *programs, *back, *finish, *cancel;

 private:
  std::unique_ptr<QMenu> menu_;
};

}  // namespace jx::ui
