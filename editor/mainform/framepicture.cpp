#include "editor/mainform/framepicture.h"

#include <QImage>

namespace qx::editor {

void PaintFramePicture(QPainter& painter, const engine::ZoSurfacePaint& paint) {
  const gdi::Image32* s = paint.image;
  if (!s || s->empty() || s->bottomUp()) return;
  // Nothing exposed (an empty source would make Qt draw the whole image).
  if (paint.source.right <= paint.source.left || paint.source.bottom <= paint.source.top) return;
  // A view of the picture's own pixels: nothing is copied.
  const QImage img(reinterpret_cast<const uchar*>(s->bits()), s->width(), s->height(), int(s->stride()),
                   QImage::Format_RGB32);
  const QRect source(paint.source.left, paint.source.top, paint.source.right - paint.source.left,
                     paint.source.bottom - paint.source.top);
  painter.drawImage(QPoint(paint.dest.x, paint.dest.y), img, source);
}

}  // namespace qx::editor
