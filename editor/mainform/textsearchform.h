#pragma once
// TTextSearchFrm: asks for a text the recorded applications drew and moves
// the main window to the next frame holding it; stays open for the next
// place.
#include <QDialog>
#include <functional>
#include <string>

class QLineEdit;
class QPushButton;

namespace qx::editor {

class TTextSearchFrm : public QDialog {
 public:
  // findNext: the main window's search; false when the text is not found.
  TTextSearchFrm(QWidget* owner, std::function<bool(const std::string&)> findNext);

  QLineEdit* SearchTextEdit = nullptr;
  QPushButton* SearchBtn = nullptr;
  QPushButton* CloseBtn = nullptr;

  void SearchBtnClick();
  void CloseBtnClick() { reject(); }

 private:
  std::function<bool(const std::string&)> findNext_;
};

}  // namespace qx::editor
