/*
 * Paints the splash picture and the about banner with QPainter onto pixmaps, each a gradient with
 * the same film-strip drawing on top.
 */
#include "windows/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace qx::windows {
namespace {
// A strip of film: the product's mark.
void DrawFilmStrip(QPainter& p, const QRectF& r, const QColor& c) {
  // save and restore keep the pen and brush set here from reaching the caller's later drawing.
  p.save();
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(r, 4, 4);
  p.setBrush(QColor(255, 255, 255, 200));
  // The holes are an eighth of the strip's height and step by two hole widths along the top and
  // bottom edges, stopping before the right edge; a 120-high strip gives holes of 15.
  qreal hole = r.height() / 8;
  for (qreal x = r.left() + hole; x + hole < r.right(); x += hole * 2) {
    p.drawRect(QRectF(x, r.top() + hole * 0.7, hole, hole));
    p.drawRect(QRectF(x, r.bottom() - hole * 1.7, hole, hole));
  }
  p.setBrush(QColor(220, 236, 252));
  // Three frames share the width left after four hole-widths of gap: for a 400-wide strip with
  // holes of 15, fw = (400 - 60) / 3, about 113.3.
  qreal fw = (r.width() - hole * 4) / 3;
  for (int i = 0; i < 3; ++i)
    p.drawRect(QRectF(r.left() + hole + i * (fw + hole), r.top() + hole * 2.5, fw, r.height() - hole * 5));
  p.restore();
}
}  // namespace

QPixmap SplashPicture() {
  QPixmap pm(480, 350);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 350);
  g.setColorAt(0, QColor(214, 234, 252));
  g.setColorAt(1, QColor(166, 202, 240));
  p.fillRect(pm.rect(), g);
  DrawFilmStrip(p, QRectF(40, 60, 400, 120), QColor(40, 70, 120));
  QFont f("DejaVu Sans");
  f.setPixelSize(48);
  f.setBold(true);
  p.setFont(f);
  p.setPen(QColor(20, 40, 90));
  p.drawText(QRectF(0, 190, 480, 60), Qt::AlignCenter, "Quellix");
  p.setPen(QColor(90, 110, 140));
  p.drawLine(24, 262, 456, 262);
  return pm;
}

QPixmap AboutBanner(int w, int h) {
  QPixmap pm(w, h);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, w, 0);
  g.setColorAt(0, QColor(40, 70, 120));
  g.setColorAt(1, QColor(166, 202, 240));
  p.fillRect(pm.rect(), g);
  DrawFilmStrip(p, QRectF(w - 120, 6, 108, h - 12), QColor(20, 40, 90));
  return pm;
}

}  // namespace qx::windows
