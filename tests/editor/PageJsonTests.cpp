/*
 * Checks byte for byte the pretty JSON written by valueTreeToJson and propertiesToJson: CRLF line
 * ends, two-space indents per level, and entries in insertion order rather than sorted. Empty
 * inputs become "{\r\n}".
 */
#include "editor/PageJson.h"

#include <gtest/gtest.h>

using namespace varnolt;

namespace
{
// Comparing as std::string checks the exact UTF-8 bytes.
std::string bytesOf (const juce::String& text)
{
    return text.toStdString();
}

TEST (ValueTreeToJson, WritesPropertiesInTreeOrderWithCrLfAndTwoBlankIndent)
{
    juce::ValueTree tree ("savedParams");
    tree.setProperty ("mode", 2, nullptr);
    tree.setProperty ("localTrackTitle", "Track", nullptr);

    // Properties keep tree order, "mode" before "localTrackTitle", not alphabetical order.
    EXPECT_EQ (bytesOf (valueTreeToJson (tree)), "{\r\n  \"mode\": 2,\r\n  \"localTrackTitle\": \"Track\"\r\n}");
}

TEST (ValueTreeToJson, EmptyTreeIsBraceLineEndBrace)
{
    EXPECT_EQ (bytesOf (valueTreeToJson (juce::ValueTree ("savedParams"))), "{\r\n}");
}

TEST (ValueTreeToJson, ValueKindsKeepTheirJsonForm)
{
    juce::ValueTree tree ("savedParams");
    tree.setProperty ("uniqueId", 12345, nullptr);
    tree.setProperty ("trigger", (juce::int64) 0x123456789abLL, nullptr);
    tree.setProperty ("flag", true, nullptr);
    tree.setProperty ("ratio", 0.5, nullptr);
    tree.setProperty ("nothing", juce::var(), nullptr);
    tree.setProperty ("escaped", "a\"b\\c\nd", nullptr);
    tree.setProperty ("accented", juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x99\xab"), nullptr);
    tree.setProperty ("one", "1", nullptr);

    // An int64 stays a bare number, a void var becomes null, and quotes, backslashes and newlines
    // are escaped. Accented characters stay raw UTF-8, and the text "1" stays a quoted string.
    EXPECT_EQ (bytesOf (valueTreeToJson (tree)),
               "{\r\n"
               "  \"uniqueId\": 12345,\r\n"
               "  \"trigger\": 1250999896491,\r\n"
               "  \"flag\": true,\r\n"
               "  \"ratio\": 0.5,\r\n"
               "  \"nothing\": null,\r\n"
               "  \"escaped\": \"a\\\"b\\\\c\\nd\",\r\n"
               "  \"accented\": \"Caf\xc3\xa9 \xe2\x99\xab\",\r\n"
               "  \"one\": \"1\"\r\n"
               "}");
}

TEST (ValueTreeToJson, ChildTreesNestAndLaterSameTypeReplacesInPlace)
{
    juce::ValueTree tree ("root");
    tree.setProperty ("a", 1, nullptr);
    tree.setProperty ("shadowed", "property", nullptr);

    juce::ValueTree first ("child");
    first.setProperty ("n", 1, nullptr);
    juce::ValueTree second ("child");
    second.setProperty ("n", 2, nullptr);
    juce::ValueTree shadow ("shadowed");
    juce::ValueTree empty ("empty");
    tree.appendChild (first, nullptr);
    tree.appendChild (shadow, nullptr);
    tree.appendChild (second, nullptr);
    tree.appendChild (empty, nullptr);

    // Children follow the properties, and a child takes the place of an earlier entry with the
    // same name: "shadowed" becomes an object where the property was, and the second "child" (n 2)
    // replaces the first. Nested entries indent four spaces.
    EXPECT_EQ (bytesOf (valueTreeToJson (tree)),
               "{\r\n"
               "  \"a\": 1,\r\n"
               "  \"shadowed\": {\r\n"
               "  },\r\n"
               "  \"child\": {\r\n"
               "    \"n\": 2\r\n"
               "  },\r\n"
               "  \"empty\": {\r\n"
               "  }\r\n"
               "}");

    const auto object = valueTreeToObject (tree);
    // valueTreeToObject keeps integer properties as ints.
    EXPECT_TRUE (object->getProperty ("a").isInt());
}

TEST (PropertiesToJson, EveryValueIsAStringInKeyOrder)
{
    juce::StringPairArray settings;
    settings.set ("resize", "1");
    settings.set ("resizeMaxDimensionLocal", "2268");
    settings.set ("localSaveFolder", "/home/u/Documents/Varnolt");
    settings.set ("empty", "");

    // Every value is quoted, an empty value stays "", and keys keep the order they were set in.
    EXPECT_EQ (bytesOf (propertiesToJson (settings)),
               "{\r\n"
               "  \"resize\": \"1\",\r\n"
               "  \"resizeMaxDimensionLocal\": \"2268\",\r\n"
               "  \"localSaveFolder\": \"/home/u/Documents/Varnolt\",\r\n"
               "  \"empty\": \"\"\r\n"
               "}");
}

TEST (PropertiesToJson, EmptyListIsBraceLineEndBrace)
{
    EXPECT_EQ (bytesOf (propertiesToJson ({})), "{\r\n}");
}
} // namespace
