/*
 * Shifts the position fields of a picture map in place. move relocates one record and slides those
 * between its old and new slot one step toward the gap, and closeGap pulls later records down
 * after a removal.
 */
#include "core/pictures/PicturePositions.h"

namespace varnolt::PicturePositions
{
bool move (PictureMap<PictureMeta>& records, const juce::String& id, int32_t newPosition)
{
    const auto moved = records.find (id);
    if (moved == records.end())
        return false;

    const auto oldPosition = moved->second.position;
    if (newPosition == oldPosition)
        return false;

    for (auto& [otherId, record] : records)
    {
        if (otherId == id)
            continue;

        auto& c = record.position;
        // Among 0..3, moving 1 to 3 turns positions 2 and 3 into 1 and 2, and moving 3 to 1 turns
        // 1 and 2 into 2 and 3.
        if (oldPosition < newPosition && oldPosition < c && c <= newPosition)
            --c;
        else if (newPosition < oldPosition && newPosition <= c && c < oldPosition)
            ++c;
    }

    moved->second.position = newPosition;
    return true;
}

void closeGap (PictureMap<PictureMeta>& records, int32_t removedPosition)
{
    for (auto& entry : records)
        if (entry.second.position > removedPosition)
            --entry.second.position;
}
} // namespace varnolt::PicturePositions
