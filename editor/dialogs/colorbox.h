#pragma once
// TColorBox: a colour combo box (the sixteen standard colours and any
// custom one chosen), showing colour swatches without names.
#include <QComboBox>
#include <cstdint>

namespace qx::editor {

class TColorBox : public QComboBox {
 public:
  explicit TColorBox(QWidget* parent = nullptr);
  // COLORREF 0x00BBGGRR.
  uint32_t Color() const;
  // Selects the colour, adding it when it is not listed.
  void SetColor(uint32_t colorRef);
};

}  // namespace qx::editor
