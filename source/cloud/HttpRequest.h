#pragma once

#include <juce_core/juce_core.h>

#include <chrono>
#include <optional>

namespace varnolt
{
/** What came back from one request. Network failures are values here, never exceptions. */
struct HttpResponse
{
    /** Failed when no connection could be opened; otherwise the outcome of parsing body as JSON. */
    juce::Result result = juce::Result::ok();
    juce::StringPairArray headers;
    /** body parsed by the framework's JSON parser; void when that failed or nothing came. */
    juce::var json;
    juce::String body;
    /** 0 when no response was received. */
    int statusCode = 0;
};

/** One synchronous call to the service: a copyable value that the caller fills in and performs. */
class HttpRequest
{
public:
    HttpRequest() = default;
    HttpRequest (const HttpRequest& other);
    HttpRequest& operator= (const HttpRequest& other);

    /** A copy of this request that GETs the given URL. */
    HttpRequest withGet (const juce::String& address) const;
    /** A copy of this request that POSTs to the given URL. */
    HttpRequest withPost (const juce::String& address) const;
    /** Sets a property of the JSON body and returns a copy. Apply it to a temporary, never to a
        shared template, so that the template's body stays empty. */
    HttpRequest withProperty (const juce::String& name, const juce::var& value);

    /** One "name: value\n" line per header, in the order they were added; empty values included. */
    juce::String headersText() const;

    /** Sends the request on the calling thread, stores the outcome in response and returns it.
        Gives up, as a failed connection, when the transfer limits pass without a byte moving, when
        the answer outgrows maxAnswerBytes, or soon after the pool job running it is told to stop. */
    HttpResponse perform();
    /** perform(), abandoned as a failed connection once overallLimit has passed since it began,
        however steadily the answer comes: for a request that others wait behind. */
    HttpResponse performWithin (std::chrono::milliseconds overallLimit);

    static constexpr const char* connectionFailedMessage = "HTTP request failed, check your internet connection";
    /** The service's largest real answer, the whole projects document, stays far below this. */
    static constexpr std::size_t maxAnswerBytes = 32 * 1024 * 1024;

    HttpResponse response;
    /** Keys compared ignoring case; kept in insertion order. */
    juce::StringPairArray headers;
    juce::String verb;
    juce::String url;
    /** Properties kept in insertion order; sent only when there is at least one. */
    juce::DynamicObject body;

private:
    HttpResponse send (std::optional<std::chrono::milliseconds> overallLimit);
};
} // namespace varnolt
