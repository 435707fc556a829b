/*
 * Converts local picture metadata between the map and its JSON forms. savedStateText writes the
 * saved form by hand in the map's UTF-8 id order, with each record's members in alphabetical
 * order, to match the library's compact output. fromSavedState accepts that object keyed by id, or
 * an array keyed by index, and gives up on the whole input at the first unusable member.
 * recordFrom and positionFrom hold the per-record reading rules, and toPageEntry builds one page
 * entry member by member.
 */
#include "core/pictures/PictureMetadataJson.h"

#include "core/state/BoundedJson.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace varnolt::PictureMetadataJson
{
namespace
{
std::string utf8 (const juce::String& text) { return text.toStdString(); }
// get_ref throws unless the value is a string, so every caller checks is_string first.
juce::String text (const nlohmann::json& value) { return juce::String::fromUTF8 (value.get_ref<const std::string&>().c_str()); }

/** The text as a JSON string the way the JSON library writes it compactly: only the quote, the
    backslash and control characters are escaped, everything else stays as its UTF-8 bytes. */
void appendQuoted (std::string& out, const juce::String& value)
{
    out += '"';
    // The loop walks UTF-8 bytes. Where char is signed, bytes of 0x80 and above are negative, and
    // the unsigned cast below keeps them out of the escape branch, so multibyte characters pass
    // through unchanged.
    for (const auto c : value.toStdString())
    {
        switch (c)
        {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if ((unsigned char) c < 0x20)
                {
                    char escaped[8];
                    std::snprintf (escaped, sizeof (escaped), "\\u%04x", (unsigned) (unsigned char) c);
                    out += escaped;
                }
                else
                {
                    out += c;
                }
        }
    }
    out += '"';
}

std::optional<int32_t> positionFrom (const nlohmann::json& value)
{
    // The float test comes first, and the unsigned test must precede is_number_integer, which is
    // also true for unsigned values: 5000000000 would otherwise be read as int64 and clamped
    // through the wrong branch. Examples: 2.9 gives 2, -2.9 gives -2, 1e12 gives 2147483647, true
    // gives 1, and a string gives none, which rejects the record.
    if (value.is_number_float())
    {
        // Cut toward zero; out-of-range values saturate instead of overflowing.
        const auto d = value.get<double>();
        if (std::isnan (d))
            return 0;
        const auto limited = std::clamp (std::trunc (d), (double) std::numeric_limits<int32_t>::min(),
                                         (double) std::numeric_limits<int32_t>::max());
        return (int32_t) limited;
    }
    if (value.is_number_unsigned())
        return (int32_t) std::min (value.get<std::uint64_t>(), (std::uint64_t) std::numeric_limits<int32_t>::max());
    if (value.is_number_integer())
        return (int32_t) std::clamp (value.get<std::int64_t>(), (std::int64_t) std::numeric_limits<int32_t>::min(),
                                     (std::int64_t) std::numeric_limits<int32_t>::max());
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    return std::nullopt;
}

std::optional<PictureMeta> recordFrom (const nlohmann::json& member)
{
    // Only the four known members are looked up; any others are ignored.
    if (! member.is_object())
        return std::nullopt;

    const auto insertedAt = member.find ("inserted_at");
    const auto type = member.find ("type");
    const auto position = member.find ("position");
    if (insertedAt == member.end() || ! insertedAt->is_string()
        || type == member.end() || ! type->is_string()
        || position == member.end())
        return std::nullopt;

    PictureMeta record;
    record.insertedAt = text (*insertedAt);
    record.type = text (*type);

    const auto p = positionFrom (*position);
    if (! p)
        return std::nullopt;
    record.position = *p;

    const auto description = member.find ("description");
    // A missing or null description both leave it empty, but any other non-string value rejects
    // the record.
    if (description != member.end() && ! description->is_null())
    {
        if (! description->is_string())
            return std::nullopt;
        record.description = text (*description);
    }
    return record;
}
} // namespace

std::string savedStateText (const PictureMap<PictureMeta>& records)
{
    // fromSavedState reads "null" back as an empty map, so an empty store round-trips.
    if (records.empty())
        return "null";

    std::string text = "{";
    for (const auto& [id, record] : records)
    {
        // A size above one means a record follows the opening brace, so commas fall only between
        // records.
        if (text.size() > 1)
            text += ',';
        appendQuoted (text, id);
        text += R"(:{"description":)";
        if (record.description)
            appendQuoted (text, *record.description);
        else
            text += "null";
        text += R"(,"inserted_at":)";
        appendQuoted (text, record.insertedAt);
        // std::to_string writes plain decimal, such as -3, just as the library writes integers.
        text += R"(,"position":)" + std::to_string (record.position);
        text += R"(,"type":)";
        appendQuoted (text, record.type);
        text += '}';
    }
    return text + '}';
}

std::optional<PictureMap<PictureMeta>> fromSavedState (const nlohmann::json& saved)
{
    PictureMap<PictureMeta> records;

    if (saved.is_null())
        return records;

    if (saved.is_object())
    {
        for (const auto& [name, member] : saved.items())
        {
            // A name holding a zero byte would be cut short and could overwrite another record.
            auto record = recordFrom (member);
            // One bad member discards every record read so far.
            if (! record || name.find ('\0') != std::string::npos)
                return std::nullopt;
            records[juce::String::fromUTF8 (name.data(), (int) name.size())] = std::move (*record);
        }
        return records;
    }

    if (saved.is_array())
    {
        // Array elements take their index as id. The map then orders them by UTF-8 bytes, so "10"
        // sorts before "2".
        for (size_t i = 0; i < saved.size(); ++i)
        {
            auto record = recordFrom (saved[i]);
            if (! record)
                return std::nullopt;
            records[juce::String ((juce::uint64) i)] = std::move (*record);
        }
        return records;
    }

    return std::nullopt;
}

nlohmann::json toPageEntry (const juce::String& id, const PictureMeta& record, const juce::String& localPath)
{
    // Member by member, and released if memory runs out halfway: the JSON library's list
    // constructor takes temporaries apart through lists it allocates, where it may not throw.
    auto entry = nlohmann::json::object();
    try
    {
        entry["id"] = utf8 (id);
        entry["inserted_at"] = utf8 (record.insertedAt);
        entry["position"] = record.position;
        entry["type"] = utf8 (record.type);
        if (record.description)
            entry["description"] = utf8 (*record.description);
        // An empty path leaves out local_path entirely rather than writing an empty string.
        if (localPath.isNotEmpty())
            entry["local_path"] = utf8 (localPath);
    }
    catch (...)
    {
        BoundedJson::release (entry);
        // The same exception reaches the caller, after the partly built entry is released.
        throw;
    }
    return entry;
}
} // namespace varnolt::PictureMetadataJson
