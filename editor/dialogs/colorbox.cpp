/*
 * Builds a combo box of swatch-only items that carry their colour as item data packed 0x00BBGGRR.
 * The sixteen fixed values come first, and SetColor appends any other colour the first time it is
 * asked for.
 */
#include "editor/dialogs/colorbox.h"

#include <QPainter>
#include <QPixmap>

namespace qx::editor {

namespace {
constexpr uint32_t kStandard[] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                  0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                  0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Red is the low byte and blue the third, so 0x00332211 gives red 0x11, green 0x22, blue 0x33.
QColor FromRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

QIcon Swatch(uint32_t c) {
  QPixmap pm(40, 12);
  pm.fill(FromRef(c));
  QPainter p(&pm);
  p.setPen(Qt::black);
  p.drawRect(0, 0, 39, 11);
  return QIcon(pm);
}
}  // namespace

TColorBox::TColorBox(QWidget* parent) : QComboBox(parent) {
  setIconSize(QSize(40, 12));
  for (uint32_t c : kStandard) addItem(Swatch(c), QString(), QVariant::fromValue<uint>(c));
}

uint32_t TColorBox::Color() const { return currentData().toUInt(); }

void TColorBox::SetColor(uint32_t colorRef) {
  // Drops the top byte, so 0xFF0000FF matches the item stored as 0x000000FF.
  colorRef &= 0x00FFFFFFu;
  int i = findData(QVariant::fromValue<uint>(colorRef));
  if (i < 0) {
    addItem(Swatch(colorRef), QString(), QVariant::fromValue<uint>(colorRef));
    i = count() - 1;
  }
  setCurrentIndex(i);
}

}  // namespace qx::editor
