#pragma once
// What the play panel paints of a prepared frame picture.
#include <QPainter>
#include <QRect>

#include "engine/frames/zodrawitem.h"

namespace qx::editor {

// Paints the exposed part `update` (panel coordinates) of the frame's
// picture at `scale`. Called with the player's draw lock held.
void PaintFramePicture(QPainter& painter, const engine::ZoDrawItem& item, const QRect& update, float scale);

}  // namespace qx::editor
