#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnolt
{
/** How long a transfer may wait: for its connection, and for the next byte once connected. */
struct TransferLimits
{
    std::chrono::milliseconds connect { 30000 };
    std::chrono::milliseconds stall { 30000 };

    /** The limits every transfer of the plug-in starts from; 30 s each unless changed. */
    static TransferLimits defaults();
    /** Changes the defaults for the whole process (tests shorten them). */
    static void setDefaults (TransferLimits limits);
};

/** What to send; every field has a safe default but the URL. */
struct TransferRequest
{
    std::string url;
    std::string method = "GET";
    /** "Name: value" lines, sent as they are (an empty value leaves the header out). */
    std::vector<std::string> headerLines;
    std::string body;
    bool hasBody = false;
    int maxRedirects = 5;
    /** Answers longer than this are abandoned, whatever they announce. */
    std::size_t maxAnswerBytes = 32 * 1024 * 1024;
    TransferLimits limits = TransferLimits::defaults();
    /** When set, the transfer is abandoned this long after it starts, however steadily its bytes
        come: for a transfer that others wait behind. */
    std::optional<std::chrono::milliseconds> overallLimit;
    /** Asked about once a second while the transfer waits; true abandons it. When empty, the
        transfer stops when the thread-pool job running it is told to stop. */
    std::function<bool()> shouldStop;
};

/** What came back. Only a transfer that ran to its end counts as an answer. */
struct TransferResult
{
    enum class Outcome
    {
        complete,
        failed,   // no connection, or the connection broke
        stalled,  // the connect or the no-progress limit passed
        overtime, // the overall limit passed
        tooLarge,
        stopped
    };

    Outcome outcome = Outcome::failed;
    int statusCode = 0;
    /** The final answer's headers, in order. */
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /** How long the transfer took by libcurl's own clock, redirects included. */
    std::chrono::microseconds totalTime {};

    bool isComplete() const { return outcome == Outcome::complete; }
};

/** Which of libcurl's two time limits ended a transfer that libcurl reports as timed out, judged
    from libcurl's own total time: overtime for the overall limit, stalled for the connect limit. */
TransferResult::Outcome outcomeOfTimeout (std::chrono::microseconds totalTime,
                                          std::optional<std::chrono::milliseconds> overallLimit);

/** One blocking HTTP(S) transfer over libcurl on the calling thread. It never waits longer than
    its limits allow without a byte moving, nor past its overall limit when it has one, stops soon
    after it is asked to, and never holds more than the request's answer size. Memory that runs out
    is std::bad_alloc, thrown once libcurl has let go of the transfer. */
TransferResult performTransfer (const TransferRequest& request);
} // namespace varnolt
