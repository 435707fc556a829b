/*
 * Converts a value tree or a settings list into a DynamicObject and writes it with the framework's
 * JSON writer, so both texts share one layout.
 */
#include "editor/PageJson.h"

namespace varnolt
{
namespace
{
juce::String writeMultiLine (const juce::var& object)
{
    juce::MemoryOutputStream stream;
    stream.setNewLineString ("\r\n");

    const auto format = juce::JSON::FormatOptions()
                            .withSpacing (juce::JSON::Spacing::multiLine)
                            .withEncoding (juce::JSON::Encoding::utf8)
                            .withMaxDecimalPlaces (15)
                            .withIndentLevel (0);
    // Doubles are written with at most 15 decimal places, and the top object starts at indent 0.
    juce::JSON::writeToStream (stream, object, format);
    return stream.toUTF8();
}
} // namespace

juce::DynamicObject::Ptr valueTreeToObject (const juce::ValueTree& tree)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);
        object->setProperty (name, tree.getProperty (name));
    }

    for (const auto& child : tree)
        object->setProperty (child.getType(), juce::var (valueTreeToObject (child).get()));

    return object;
}

juce::String valueTreeToJson (const juce::ValueTree& tree)
{
    return writeMultiLine (juce::var (valueTreeToObject (tree).get()));
}

juce::String propertiesToJson (const juce::StringPairArray& settings)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());

    const auto& keys = settings.getAllKeys();
    const auto& values = settings.getAllValues();
    // Keys and values are parallel arrays of equal length, so index i pairs each key with its
    // value.
    for (int i = 0; i < keys.size(); ++i)
        object->setProperty (keys[i], values[i]);

    return writeMultiLine (juce::var (object.get()));
}
} // namespace varnolt
