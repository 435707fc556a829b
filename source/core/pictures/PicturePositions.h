#pragma once

#include "core/pictures/PictureMaps.h"

namespace varnolt
{
/** Keeps the display positions of local pictures in step when one is moved or removed. Positions
    that start as 0..n-1 stay so; others are shifted by the same rules without repair. */
namespace PicturePositions
{
/** Moves the picture to newPosition (not clamped) and shifts the pictures in between by one.
        False when the id has no record or already sits there. */
bool move (PictureMap<PictureMeta>& records, const juce::String& id, int32_t newPosition);

/** Closes the gap that a removed picture at removedPosition left. */
void closeGap (PictureMap<PictureMeta>& records, int32_t removedPosition);
} // namespace PicturePositions
} // namespace varnolt
