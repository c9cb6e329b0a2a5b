#pragma once
// The main window started as "quellix-player /e <movie>", shown and loaded.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "editor/mainform/mainform.h"
#include "tests/support/qt/qt_app.h"

namespace qx::test {

inline std::unique_ptr<editor::TMainForm> OpenForEditing(const std::string& movie) {
  auto form = std::make_unique<editor::TMainForm>(std::vector<std::string>{"/usr/bin/quellix-player", "/e", movie});
  form->show();
  EXPECT_TRUE(PumpUntil([&] { return form->nTotalFrames > 0 || !form->isVisible(); }, 30000));
  return form;
}

}  // namespace qx::test
