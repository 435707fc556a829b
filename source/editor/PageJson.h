#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace varnolt
{
/** The state tree and the settings as the page reads them: the framework's multi-line JSON with
    "\r\n" line ends, members in their own order. */

/** The tree's properties, then each child tree under its type name (a later child of the same
    type, or a child named like a property, replaces that member in place). */
juce::DynamicObject::Ptr valueTreeToObject (const juce::ValueTree& tree);

juce::String valueTreeToJson (const juce::ValueTree& tree);

/** Every value as a JSON string, in the list's key order. */
juce::String propertiesToJson (const juce::StringPairArray& settings);
} // namespace varnolt
