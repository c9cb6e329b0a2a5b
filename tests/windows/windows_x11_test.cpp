// The shared windows on a real X server (our own Xvfb): each window is
// shown, the screen is captured with ImageMagick's import, and the capture
// must show the window where it stands. The pictures are kept in
// $QX_SHOT_DIR when that is set, to be looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <memory>
#include <set>

#include "windows/aboutform.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"
#include "windows/splashform.h"
#include "windows/zodialog.h"
#include "platform/process/process.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"
#include "tests/support/x11/x_server.h"

using namespace qx::windows;

namespace {

using qx::test::PumpFor;

[[maybe_unused]] ::testing::Environment* const g_app =
    qx::test::AddQtApp({.name = "windows_x11", .server = qx::test::XServerOptions{}});

std::string ShotDir() {
  const char* d = getenv("QX_SHOT_DIR");
  return d && *d ? d : qx::test::TestDir();
}

// Captures the screen; returns the picture.
QImage Shot(const std::string& display, const std::string& name) {
  std::string path = ShotDir() + "/" + name + ".png";
  EXPECT_EQ(qx::test::RunCapture("DISPLAY=" + display + " import -window root '" + path + "'"), 0);
  return QImage(QString::fromStdString(path));
}

// How many distinct colours the capture has inside r (a window shows many;
// the empty black root shows one).
int Colours(const QImage& img, const QRect& r) {
  std::set<QRgb> seen;
  for (int y = r.top(); y <= r.bottom(); y += 2)
    for (int x = r.left(); x <= r.right(); x += 2) seen.insert(img.pixel(x, y));
  return static_cast<int>(seen.size());
}

// Serves events and captures again until the window's area shows more than
// minColours colours (mapped and painted), or 20 s have passed; a slow
// machine may take a while to map and paint a window.
QImage ShotWhenShown(const std::string& display, const std::string& name, const std::function<QRect()>& area,
                     int minColours) {
  QImage img;
  for (int i = 0; i < 100; ++i) {
    PumpFor(200);
    img = Shot(display, name);
    if (!img.isNull() && Colours(img, area()) > minColours) break;
  }
  return img;
}

TEST(WindowsOnX11, ProgressSplashAboutAndYesNo) {
  if (qx::test::QtAppDisplay().empty() || !qx::test::HaveProgram("import")) GTEST_SKIP() << "no Xvfb/import";
  const std::string display = qx::test::QtAppDisplay();
  {
    QRect screen(0, 0, 1024, 768);

    TProgressForm progress;
    progress.SetCentreOnScreen(true);
    progress.BeginOperation("Compacting movie...", true);
    bool cancel = false;
    progress.ProgressCallback(100, 40, 0, 0, &cancel);
    QImage img = ShotWhenShown(display, "progress", [&] { return progress.frameGeometry().intersected(screen); }, 3);
    ASSERT_FALSE(img.isNull());
    QRect g = progress.frameGeometry().intersected(screen);
    EXPECT_GT(Colours(img, g), 3);
    EXPECT_EQ(Colours(img, QRect(0, 0, 100, 100)), 1);  // the rest of the screen stays empty
    EXPECT_EQ(progress.windowTitle(), "Compacting movie...");
    EXPECT_EQ(progress.ProgressBar->value(), 40);
    EXPECT_EQ(progress.Cancel->text(), "Cancel");
    // The bar's filled part is drawn: its left part differs from its right part.
    QRect bar(progress.ProgressBar->mapToGlobal(QPoint(0, 0)), progress.ProgressBar->size());
    EXPECT_NE(img.pixel(bar.left() + bar.width() / 5, bar.center().y()),
              img.pixel(bar.left() + bar.width() * 4 / 5, bar.center().y()));
    EXPECT_FALSE(progress.EndOperation());  // nobody pressed Cancel

    ShowSplash(60000, "Quellix Player", false);
    ASSERT_NE(ZoSplashForm(), nullptr);
    img = ShotWhenShown(display, "splash", [&] { return ZoSplashForm()->geometry(); }, 20);
    g = ZoSplashForm()->geometry();
    EXPECT_EQ(g.size(), QSize(480, 350));
    EXPECT_GT(Colours(img, g), 20);
    EXPECT_EQ(ZoSplashForm()->NameLabel->text(), "Quellix Player");
    ZoSplashForm()->close();
    ZoSplashForm()->close();
    PumpFor(100);

    {
      TAboutMkForm about;
      about.show();
      img = ShotWhenShown(display, "about", [&] { return about.frameGeometry().intersected(screen); }, 10);
      EXPECT_GT(Colours(img, about.frameGeometry().intersected(screen)), 10);
      EXPECT_EQ(about.windowTitle(), "About Player");
      EXPECT_EQ(about.UtilityNameLabel->text(), "Quellix Player");
      EXPECT_EQ(about.OK->text(), "OK");
    }
    PumpFor(100);

    bool dontAsk = true;
    QRect dialogRect;
    // Captures until the question is on the screen (20 s at most), then answers No.
    int tries = 0;
    std::function<void()> answer = [&] {
      TZoDialog* d = ZoDialog();
      if (!d && ++tries < 100) {
        QTimer::singleShot(200, answer);
        return;
      }
      dialogRect = d->frameGeometry();
      QImage shot = Shot(display, "yesno");
      if (++tries < 100 && (shot.isNull() || Colours(shot, dialogRect.intersected(screen)) <= 3)) {
        QTimer::singleShot(200, answer);
        return;
      }
      d->btnNo->click();
    };
    QTimer::singleShot(200, answer);
    EXPECT_EQ(ShowZoDialog("Image Cache", "The image cache needs to be recreated.  Recreate now?", &dontAsk),
              qx::ui::Answer::No);
    EXPECT_TRUE(dontAsk);
    img = QImage(QString::fromStdString(ShotDir() + "/yesno.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_GT(Colours(img, dialogRect.intersected(screen)), 3);
    delete ZoDialog();
  }
}

}  // namespace

// The desktop bus library that Qt's X11 platform loads keeps a buffer for the
// life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
