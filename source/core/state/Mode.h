#pragma once

#include <juce_core/juce_core.h>

namespace varnolt
{
/** The instance's mode. The numbers are what the state tree, the settings and the page hold. */
enum class Mode
{
    cloud = 1,
    local = 2
};

/** The mode a stored value names; any other value is whenUnknown. */
inline Mode modeFromValue (int value, Mode whenUnknown) noexcept
{
    if (value == (int) Mode::cloud)
        return Mode::cloud;
    if (value == (int) Mode::local)
        return Mode::local;
    return whenUnknown;
}

/** The mode a tree property names; a missing or non-numeric one is whenUnknown. */
inline Mode modeFromVar (const juce::var& value, Mode whenUnknown) noexcept
{
    return value.isVoid() ? whenUnknown : modeFromValue ((int) value, whenUnknown);
}

/** The number that goes into the tree, the settings and JSON. */
constexpr int toValue (Mode mode) noexcept { return (int) mode; }
} // namespace varnolt
