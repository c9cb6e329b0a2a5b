#pragma once
// What the play panel paints: the part of the player's composed picture
// (frame, cursor, text boxes) that DrawSurface hands out.
#include <QPainter>

#include "engine/playback/zoplayer.h"

namespace qx::editor {

void PaintFramePicture(QPainter& painter, const engine::ZoSurfacePaint& paint);

}  // namespace qx::editor
