/*
 * Creates a child label at a fixed place, sized to its text, and owned by its parent.
 */
#include "windows/labels.h"

#include <QLabel>

namespace qx::windows {

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y) {
  auto* l = new QLabel(text, parent);
  l->move(x, y);
  l->adjustSize();
  return l;
}

}  // namespace qx::windows
