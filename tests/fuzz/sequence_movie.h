#pragma once
// The small movie fuzz_load_sequence loads its inputs against; the seed
// maker saves this movie's sequence file, so both take it from here.
#include <memory>
#include <utility>

#include "engine/format/actions.h"
#include "engine/movie/zomovie.h"

namespace qx::fuzz {

// A 64 x 48 description, a screen image, six texts and cursor moves with
// delays, a bookmark: appended to `m`'s actions.
inline void AddSequenceMovieActions(engine::ZoMovie& m) {
  using namespace qx::engine;
  auto add = [&m](ActionRecord r, uint32_t delay) {
    r.SetDelay(delay);
    m.actions().push_back(std::make_unique<ActionRecord>(std::move(r)));
  };
  ActionRecord md = ActionRecord::Make(kMovieDescription);
  md.Set(act::MovieDescription::ScreenWidth, 64);
  md.Set(act::MovieDescription::ScreenHeight, 48);
  add(md, 0);
  add(ActionRecord::Make(kScreenImage), 0);
  for (int i = 0; i < 6; ++i) {
    ActionRecord t = ActionRecord::Make(i % 2 ? kCursorPosition : kText);
    t.Set(act::Text::Id, i);
    add(std::move(t), 30 + 10 * i);
  }
  add(ActionRecord::Make(kBookmark), 40);
}

}  // namespace qx::fuzz
