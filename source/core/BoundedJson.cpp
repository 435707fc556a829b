/*
 * Refuses JSON nested deeper than maxDepth before any parser builds it, using a bracket count that
 * skips quoted text. findTooDeep returns the offset of the first opener past the limit. parse
 * turns that offset into an nlohmann parse_error, parseOrDiscard into a discarded value, and the
 * juce overload into a failed Result with a void var. isWithinDepth checks a var that has already
 * been built, using the same level count.
 */
#include "core/BoundedJson.h"

#include <algorithm>
#include <cstring>

namespace varnolt::BoundedJson
{
namespace
{
std::string tooDeepMessage()
{
    return "syntax error while parsing value - nesting deeper than " + std::to_string (maxDepth) + " levels";
}

// Only arrays and objects count as levels. A scalar passes at any depth, and the outermost
// container is level 1, so in [[1]] the inner array is level 2.
bool isWithinDepth (const juce::var& value, int enclosingLevels)
{
    const auto* array = value.getArray();
    const auto* object = value.getDynamicObject();
    if (array == nullptr && object == nullptr)
        return true;

    const auto level = enclosingLevels + 1;
    if (level > maxDepth)
        return false;

    if (array != nullptr)
        return std::all_of (array->begin(), array->end(), [level] (const juce::var& item) { return isWithinDepth (item, level); });

    for (const auto& property : object->getProperties())
        if (! isWithinDepth (property.value, level))
            return false;
    return true;
}
} // namespace

std::optional<size_t> findTooDeep (std::string_view text)
{
    int depth = 0;
    char quote = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];

        // Brackets inside a string count for nothing. A backslash skips the character after it, so
        // \" does not end the string.
        if (quote != 0)
        {
            if (c == '\\')
                ++i;
            else if (c == quote)
                quote = 0;
            continue;
        }

        switch (c)
        {
            // Single-quoted text is skipped the same way, so that brackets inside it are not
            // counted.
            case '"':
            case '\'':
                quote = c;
                break;
            case '[':
            case '{':
                // The index returned is that of the opener that makes depth maxDepth + 1.
                if (++depth > maxDepth)
                    return i;
                break;
            case ']':
            case '}':
                // A closer without an opener ends the parse there: nothing after it is read.
                if (--depth < 0)
                    return std::nullopt;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

nlohmann::json parse (std::string_view text)
{
    // The parse_error byte position is one-based, so a refusal at index 0 reports byte 1.
    if (const auto offset = findTooDeep (text))
        throw nlohmann::json::parse_error::create (101, *offset + 1, tooDeepMessage(), static_cast<const nlohmann::json*> (nullptr));

    return nlohmann::json::parse (text);
}

nlohmann::json parseOrDiscard (std::string_view text)
{
    if (findTooDeep (text))
        return nlohmann::json (nlohmann::json::value_t::discarded);

    // With exceptions off, a syntax error also yields a discarded value, so callers test for one
    // result only.
    return nlohmann::json::parse (text, nullptr, false);
}

juce::Result parse (const juce::String& text, juce::var& result)
{
    // The framework's parser stops at a NUL, as the text ends there for it.
    const auto* utf8 = text.toRawUTF8();
    if (const auto offset = findTooDeep (std::string_view (utf8, std::strlen (utf8))))
    {
        result = juce::var();
        return juce::Result::fail ("Byte " + juce::String (*offset + 1) + ": " + tooDeepMessage());
    }
    // The framework's parser leaves the value as it was when it fails.
    auto parsed = juce::JSON::parse (text, result);
    // The failed Result is passed on unchanged; only the value is reset, so a caller never keeps a
    // stale earlier value.
    if (parsed.failed())
        result = juce::var();
    return parsed;
}

bool isWithinDepth (const juce::var& value) { return isWithinDepth (value, 0); }
} // namespace varnolt::BoundedJson
