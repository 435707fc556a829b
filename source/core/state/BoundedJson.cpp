#include "core/state/BoundedJson.h"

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

/** The index of the quote that closes the text opened at `opening`, or the end: either library
    may read texts in double or single quotes, with backslash escapes. */
size_t endOfQuotedText (std::string_view text, size_t opening)
{
    const auto quote = text[opening];
    for (auto i = opening + 1; i < text.size(); ++i)
    {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == quote)
            return i;
    }
    return text.size();
}
} // namespace

std::optional<size_t> findTooDeep (std::string_view text)
{
    int depth = 0;

    for (size_t i = 0; i < text.size(); ++i)
    {
        switch (text[i])
        {
            case '"':
            case '\'':
                i = endOfQuotedText (text, i);
                break;
            case '[':
            case '{':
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

std::optional<size_t> findOutOfRangeNumber (std::string_view text)
{
    static constexpr std::string_view largestInteger = "9223372036854775807";
    static constexpr size_t mostExponentDigits = 9;

    const auto isDigit = [&text] (size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    // The digits from i on without their leading zeros; i ends after them.
    const auto significantDigits = [&] (size_t& i) {
        while (i < text.size() && text[i] == '0')
            ++i;
        const auto start = i;
        while (isDigit (i))
            ++i;
        return text.substr (start, i - start);
    };

    for (size_t i = 0; i < text.size(); ++i)
    {
        const auto c = text[i];
        if (c == '"' || c == '\'')
        {
            i = endOfQuotedText (text, i);
            continue;
        }
        if (c != '-' && ! isDigit (i))
            continue;

        const auto start = i;
        if (c == '-')
            ++i;
        const auto integer = significantDigits (i);
        if (integer.size() > largestInteger.size() || (integer.size() == largestInteger.size() && integer > largestInteger))
            return start;

        if (i < text.size() && text[i] == '.')
            for (++i; isDigit (i); ++i) {}

        if (i < text.size() && (text[i] == 'e' || text[i] == 'E'))
        {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-'))
                ++i;
            if (significantDigits (i).size() > mostExponentDigits)
                return start;
        }
        // The loop's step moves past the character that ended the number.
        --i;
    }
    return std::nullopt;
}

void release (nlohmann::json& value) noexcept
{
    if (value.is_array())
    {
        auto& items = value.get_ref<nlohmann::json::array_t&>();
        for (auto& item : items)
            release (item);
        items.clear();
    }
    else if (value.is_object())
    {
        auto& members = value.get_ref<nlohmann::json::object_t&>();
        for (auto& member : members)
            release (member.second);
        members.clear();
    }
}

namespace
{
/** The library's own parse into a value of ours: should it throw, what it built so far is released
    here rather than taken apart by the library's destructor. */
bool parseInto (std::string_view text, nlohmann::json& result, bool allowExceptions)
{
    try
    {
        nlohmann::detail::json_sax_dom_parser<nlohmann::json> builder (result, allowExceptions);
        const bool parsed = nlohmann::json::sax_parse (text, &builder, nlohmann::json::input_format_t::json, true, false);
        return parsed && ! builder.is_errored();
    }
    catch (...)
    {
        release (result);
        throw;
    }
}
} // namespace

nlohmann::json parse (std::string_view text)
{
    if (const auto offset = findTooDeep (text))
        throw nlohmann::json::parse_error::create (101, *offset + 1, tooDeepMessage(), static_cast<const nlohmann::json*> (nullptr));

    nlohmann::json result;
    parseInto (text, result, true);
    return result;
}

nlohmann::json parseOrDiscard (std::string_view text)
{
    nlohmann::json result;
    if (findTooDeep (text) || ! parseInto (text, result, false))
    {
        release (result);
        result = nlohmann::json (nlohmann::json::value_t::discarded);
    }
    return result;
}

juce::Result parse (const juce::String& text, juce::var& result)
{
    // The framework's parser stops at a NUL, as the text ends there for it.
    const auto* utf8 = text.toRawUTF8();
    const std::string_view bytes (utf8, std::strlen (utf8));
    if (const auto offset = findTooDeep (bytes))
    {
        result = juce::var();
        return juce::Result::fail ("Byte " + juce::String (*offset + 1) + ": " + tooDeepMessage());
    }
    if (const auto offset = findOutOfRangeNumber (bytes))
    {
        result = juce::var();
        return juce::Result::fail ("Byte " + juce::String (*offset + 1) + ": number out of range");
    }
    // The framework's parser leaves the value as it was when it fails.
    auto parsed = juce::JSON::parse (text, result);
    if (parsed.failed())
        result = juce::var();
    return parsed;
}

bool isWithinDepth (const juce::var& value) { return isWithinDepth (value, 0); }
} // namespace varnolt::BoundedJson
