// The text search window.
#include "editor/mainform/textsearchform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <QVBoxLayout>

#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

TTextSearchFrm::TTextSearchFrm(QWidget* owner, std::function<bool(const std::string&)> findNext)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), findNext_(std::move(findNext)) {
  setObjectName("TextSearchFrm");
  setWindowTitle("Search for Text");
  auto* col = new QVBoxLayout(this);
  auto* label = new QLabel("Search movie for:", this);
  col->addWidget(label);
  SearchTextEdit = new QLineEdit(this);
  SearchTextEdit->setObjectName("SearchTextEdit");
  SearchTextEdit->setMinimumWidth(260);
  label->setBuddy(SearchTextEdit);
  col->addWidget(SearchTextEdit);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  SearchBtn = new QPushButton("Search", this);
  SearchBtn->setObjectName("SearchBtn");
  SearchBtn->setDefault(true);
  // Enter runs a search; CloseBtn is not auto-default, so it never takes Enter from the search
  // button.
  SearchBtn->setAutoDefault(true);
  CloseBtn = new QPushButton("Close", this);
  CloseBtn->setObjectName("CloseBtn");
  CloseBtn->setAutoDefault(false);
  row->addWidget(SearchBtn);
  row->addWidget(CloseBtn);
  col->addLayout(row);
  connect(SearchBtn, &QPushButton::clicked, this, [this] { SearchBtnClick(); });
  connect(CloseBtn, &QPushButton::clicked, this, [this] { CloseBtnClick(); });
  // The final size is needed before centring, since the rectangle below is taken from it.
  adjustSize();
  if (owner) {
    QRect r = rect();
    r.moveCenter(owner->geometry().center());
    // Kept on the screen when the main window is small or near an edge.
    if (QScreen* sc = owner->screen()) {
      const QRect avail = sc->availableGeometry();
      // The max keeps the clamp's upper bound at or above the lower one. A dialog wider than the
      // screen is pinned to the left edge. On a 0..1919 screen, a 300-wide dialog centred at left
      // 1800 moves to 1619.
      r.moveLeft(std::clamp(r.left(), avail.left(), std::max(avail.left(), avail.right() - r.width())));
      r.moveTop(std::clamp(r.top(), avail.top(), std::max(avail.top(), avail.bottom() - r.height())));
    }
    move(r.topLeft());
  }
}

void TTextSearchFrm::SearchBtnClick() {
  // The movie's texts are 8-bit; what the user typed is converted to match.
  if (!findNext_(Utf8ToCp1252(SearchTextEdit->text().toStdString()))) {
    ui::MessageBoxRequest r;
    r.text = "Text not found.";
    r.caption = "Not Found";
    r.icon = ui::Icon::Information;
    // With no owner the message is not tied to this window.
    r.owner = nullptr;
    ui::MessageBox(r);
  }
}

}  // namespace qx::editor
