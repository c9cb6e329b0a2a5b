#pragma once
// The product pictures of the shared windows, drawn here rather than shipped.
#include <QPixmap>

namespace qx::windows {

QPixmap SplashPicture();             // 480 x 350
QPixmap AboutBanner(int w, int h);   // the about box's top panel

}  // namespace qx::windows
