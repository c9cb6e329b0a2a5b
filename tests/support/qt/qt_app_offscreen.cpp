// An offscreen QApplication with the defaults for every test program that
// links this (an object library, so the registration is linked in even when
// a program calls nothing of it).
#include "tests/support/qt/qt_app.h"

namespace {
[[maybe_unused]] ::testing::Environment* const g_app = qx::test::AddQtApp({});
}  // namespace
