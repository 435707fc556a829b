#pragma once

#include "core/pictures/PictureMeta.h"
#include <juce_graphics/juce_graphics.h>
#include <map>

namespace varnolt
{
/** Picture id to value; ordered by the ids' UTF-8 bytes, which is the order every JSON text and
    saved state walks them in. */
struct Utf8Less
{
    bool operator() (const juce::String& a, const juce::String& b) const noexcept
    {
        return std::strcmp (a.toRawUTF8(), b.toRawUTF8()) < 0;
    }
};

template <typename Value>
using PictureMap = std::map<juce::String, Value, Utf8Less>;
} // namespace varnolt
