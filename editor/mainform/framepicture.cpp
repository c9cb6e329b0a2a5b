#include "editor/mainform/framepicture.h"

#include <QImage>

namespace qx::editor {

void PaintFramePicture(QPainter& painter, const engine::ZoDrawItem& item, const QRect& update, float scale) {
  const gdi::Image32& s = item.surface;
  if (s.empty() || s.bottomUp()) return;
  // A view of the picture's own pixels: nothing is copied while the lock is held.
  const QImage img(reinterpret_cast<const uchar*>(s.bits()), s.width(), s.height(), int(s.stride()),
                   QImage::Format_RGB32);
  painter.save();
  painter.setClipRect(update);
  if (scale == 1.0f || !(scale > 0)) {
    painter.drawImage(update.topLeft(), img, update);
  } else {
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRectF(0, 0, s.width() * scale, s.height() * scale), img);
  }
  painter.restore();
}

}  // namespace qx::editor
