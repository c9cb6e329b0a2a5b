#pragma once
// A fixed-place label as the programs' hand-laid dialogs place them.
#include <QString>

class QLabel;
class QWidget;

namespace qx::windows {

// A label at (x, y), sized to its text.
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y);

}  // namespace qx::windows
