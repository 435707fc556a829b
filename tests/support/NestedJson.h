#pragma once

#include <juce_core/juce_core.h>

#include <string>

namespace varnolt::test
{
/** JSON text of arrays nested `depth` levels deep around one number: [[[1]]]. */
inline std::string nestedArrays (int depth)
{
    return std::string ((size_t) depth, '[') + "1" + std::string ((size_t) depth, ']');
}

/** JSON text of objects nested `depth` levels deep: {"a":{"a":1}}. */
inline std::string nestedObjects (int depth)
{
    std::string text;
    text.reserve ((size_t) depth * 6 + 1);
    for (int i = 0; i < depth; ++i)
        text += "{\"a\":";
    text += "1";
    text.append ((size_t) depth, '}');
    return text;
}

/** A framework value of arrays nested `depth` levels deep, built without recursion. */
inline juce::var nestedArrayVar (int depth)
{
    juce::var value (1);
    for (int i = 0; i < depth; ++i)
        value = juce::var (juce::Array<juce::var> { value });
    return value;
}
} // namespace varnolt::test
