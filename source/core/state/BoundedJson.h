#pragma once

#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace varnolt
{
/** JSON from outside (network, service, project files, the page) read with a nesting limit.

    Both JSON libraries parse or copy nested values recursively, so a text nested deep enough
    overflows the stack of whatever thread reads it. Texts are scanned for their depth first,
    without recursion, and anything deeper than the limit counts as invalid JSON. */
namespace BoundedJson
{
/** Far above any document this program or its service writes. */
inline constexpr int maxDepth = 64;

/** The byte offset of the first '[' or '{' that opens a level past maxDepth, if any.
        Texts in double or single quotes are skipped, as either library may read them. */
std::optional<size_t> findTooDeep (std::string_view text);

/** The byte offset of the first number whose integer part lies beyond the 64-bit range, or
        whose exponent has more than 9 digits, if any. The framework's parser accumulates these in
        fixed-size integers, which overflow. */
std::optional<size_t> findOutOfRangeNumber (std::string_view text);

/** As nlohmann::json::parse (text): throws nlohmann::json::parse_error, also past maxDepth. A
        document left half built by memory that ran out is released before std::bad_alloc
        leaves. */
nlohmann::json parse (std::string_view text);

/** As nlohmann::json::parse (text, nullptr, false): a discarded value for invalid text. Memory
        that runs out is std::bad_alloc, as for parse(). */
nlohmann::json parseOrDiscard (std::string_view text);

/** Empties a value without allocating. The JSON library takes a non-empty array or object apart
        through a list it allocates, inside destructors and assignments that may not throw: with
        memory used up, that ends the process. Values here are at most maxDepth deep, and so is
        the recursion. */
void release (nlohmann::json& value) noexcept;

/** A value that is released (see release) when it goes: for documents that may be dropped
        because memory ran out. */
class Document
{
public:
    Document() noexcept = default;
    explicit Document (nlohmann::json v) noexcept : value (std::move (v)) {}
    Document (Document&& other) noexcept : value (std::move (other.value)) {}
    Document& operator= (Document&&) = delete;
    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;
    ~Document() { release (value); }

    nlohmann::json value;
};

/** As juce::JSON::parse: a failed result, and a void value, for invalid text; also for a
        number the framework cannot read correctly (see findOutOfRangeNumber). */
juce::Result parse (const juce::String& text, juce::var& result);

/** Whether a value the framework built stays within maxDepth; never looks deeper. */
bool isWithinDepth (const juce::var& value);
} // namespace BoundedJson
} // namespace varnolt
