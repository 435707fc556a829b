/*
 * Runs one blocking HTTP(S) request on a libcurl easy handle and turns it into a TransferResult.
 * run() configures the handle, then curl_easy_perform calls back into onBody, onHeader and
 * onProgress, which fill the shared result and set flags. Afterwards outcomeOf combines libcurl's
 * code with those flags into one outcome. The callbacks never let an exception pass through
 * libcurl, and the default limits live in process-wide atomics.
 */
#include "cloud/CurlTransfer.h"

#include "core/threads/OnDemandThreadPool.h"

#include <juce_core/juce_core.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

namespace varnolt
{
namespace
{
using Clock = std::chrono::steady_clock;

// Read by TransferLimits::defaults(), which each TransferRequest calls when it is constructed, so
// setDefaults reaches only requests made afterwards.
std::atomic<long long> defaultConnectMs { 30000 };
std::atomic<long long> defaultStallMs { 30000 };

void initialiseCurlOnce()
{
    // Not safe to leave to the first easy handle when several threads start transfers at once.
    static std::once_flag once;
    std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
}

// Strips spaces, tabs, CR and LF at both ends, so "  gzip\r\n" gives "gzip".
std::string trimmed (const std::string& text)
{
    const auto first = text.find_first_not_of (" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of (" \t\r\n");
    return text.substr (first, last - first + 1);
}

// The stop check used when the request brings none: it polls the pool job running on this thread,
// or never asks to stop when there is no job; the job pointer is captured once.
std::function<bool()> stopFlagOfCurrentJob()
{
    auto* job = OnDemandThreadPool::currentJob();
    if (job == nullptr)
        return [] { return false; };
    return [job] { return job->shouldExit(); };
}

/** The state libcurl's callbacks share during one transfer. */
class Transfer
{
public:
    explicit Transfer (const TransferRequest& r)
        : request (r),
          shouldStop (r.shouldStop ? r.shouldStop : stopFlagOfCurrentJob()),
          lastProgress (Clock::now())
    {
    }

    TransferResult run()
    {
        initialiseCurlOnce();

        std::unique_ptr<CURL, decltype (&curl_easy_cleanup)> curl (curl_easy_init(), &curl_easy_cleanup);
        if (curl == nullptr)
            return result;

        // Empty lines are skipped. libcurl treats "Expect:" with no value as removing that header
        // rather than sending it.
        curl_slist* headerList = nullptr;
        for (const auto& line : request.headerLines)
            if (! line.empty())
                headerList = curl_slist_append (headerList, line.c_str());
        // A server that never answers "100 Continue" would otherwise hold every larger body back.
        headerList = curl_slist_append (headerList, "Expect:");
        // libcurl keeps only a pointer to this list, so the list must stay alive until perform has
        // returned.
        std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (headerList, &curl_slist_free_all);

        if (! configure (curl.get(), headers.get()))
            return result;

        const auto code = curl_easy_perform (curl.get());
        // Thrown only after perform has returned, so no exception unwinds through libcurl; the
        // owners still free the handle and the list.
        if (outOfMemory)
            throw std::bad_alloc();
        curl_off_t totalMicroseconds = 0;
        curl_easy_getinfo (curl.get(), CURLINFO_TOTAL_TIME_T, &totalMicroseconds);
        // Set before outcomeOf, which needs it to tell an overall timeout from a connect timeout.
        result.totalTime = std::chrono::microseconds (totalMicroseconds);
        result.outcome = outcomeOf (code);
        if (result.isComplete())
        {
            long status = 0;
            curl_easy_getinfo (curl.get(), CURLINFO_RESPONSE_CODE, &status);
            result.statusCode = (int) status;
        }
        else
        {
            // Partial answers are dropped, so only a complete transfer carries headers or a body,
            // and statusCode stays 0.
            result.headers.clear();
            result.body.clear();
        }
        return std::move (result);
    }

private:
    bool configure (CURL* curl, curl_slist* headers)
    {
        const auto set = [curl] (CURLoption option, auto value) { return curl_easy_setopt (curl, option, value) == CURLE_OK; };

        // The chain stops at the first option libcurl rejects, and run() then returns failed
        // without performing. Redirects are followed only when maxRedirects is positive, and they
        // stay on http and https. MAXFILESIZE refuses an answer that announces too large a size,
        // while takeBody catches answers that grow past it unannounced. NOPROGRESS 0 is what
        // enables onProgress.
        bool ok = set (CURLOPT_URL, request.url.c_str())
               && set (CURLOPT_NOSIGNAL, 1L)
               && set (CURLOPT_PROTOCOLS_STR, "http,https")
               && set (CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
               && set (CURLOPT_FOLLOWLOCATION, request.maxRedirects > 0 ? 1L : 0L)
               && set (CURLOPT_MAXREDIRS, (long) request.maxRedirects)
               && set (CURLOPT_HTTPHEADER, headers)
               && set (CURLOPT_USERAGENT, (std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version).c_str())
               && set (CURLOPT_CONNECTTIMEOUT_MS, (long) request.limits.connect.count())
               && set (CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) request.maxAnswerBytes)
               && set (CURLOPT_WRITEFUNCTION, &Transfer::onBody)
               && set (CURLOPT_WRITEDATA, this)
               && set (CURLOPT_HEADERFUNCTION, &Transfer::onHeader)
               && set (CURLOPT_HEADERDATA, this)
               && set (CURLOPT_NOPROGRESS, 0L)
               && set (CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress)
               && set (CURLOPT_XFERINFODATA, this);
        if (! ok)
            return false;

        // To libcurl a CURLOPT_TIMEOUT_MS of 0 means no limit, so a limit of zero or less is
        // raised to 1 ms instead.
        if (request.overallLimit)
            if (! set (CURLOPT_TIMEOUT_MS, (long) std::max<std::chrono::milliseconds::rep> (1, request.overallLimit->count())))
                return false;

        // libcurl does not copy POSTFIELDS, so request.body is read in place during perform, and
        // the explicit size lets zero bytes inside it through. A body sent with another verb, such
        // as PUT, goes out as a custom request that keeps POST's body handling.
        if (request.hasBody)
        {
            ok = set (CURLOPT_POST, 1L)
              && set (CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) request.body.size())
              && set (CURLOPT_POSTFIELDS, request.body.data());
            if (ok && request.method != "POST")
                ok = set (CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        else if (request.method != "GET")
        {
            ok = set (CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        return ok;
    }

    // A size overrun or a stop ends perform with a write or abort code, so those flags are checked
    // before the timeout code. The stalled flag is set only when onProgress aborts.
    TransferResult::Outcome outcomeOf (CURLcode code) const
    {
        using Outcome = TransferResult::Outcome;
        if (code == CURLE_OK)
            return Outcome::complete;
        if (tooLarge || code == CURLE_FILESIZE_EXCEEDED)
            return Outcome::tooLarge;
        if (stopped)
            return Outcome::stopped;
        if (code == CURLE_OPERATION_TIMEDOUT)
            return outcomeOfTimeout (result.totalTime, request.overallLimit);
        if (stalled)
            return Outcome::stalled;
        return Outcome::failed;
    }

    void noteProgress() { lastProgress = Clock::now(); }

    /** Runs a callback's work; nothing it throws may pass through libcurl, which would leave the
        transfer's state behind. Memory that ran out ends the transfer and is thrown again once
        libcurl has returned. */
    template <typename Work>
    static size_t takingNothingThroughLibcurl (Transfer& self, Work&& work) noexcept
    {
        // Returning 0 makes libcurl end the transfer with an error; run() then sees the flag and
        // throws std::bad_alloc.
        try
        {
            return work();
        }
        catch (...)
        {
            self.outOfMemory = true;
            return 0;
        }
    }

    static size_t onBody (char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Transfer*> (context);
        return takingNothingThroughLibcurl (self, [&]() -> size_t { return self.takeBody (data, size * count); });
    }

    size_t takeBody (const char* data, size_t bytes)
    {
        // Checked before appending. With 10 bytes left below the limit, a 16-byte chunk ends the
        // transfer as tooLarge, while a chunk landing exactly on the limit is kept.
        if (result.body.size() + bytes > request.maxAnswerBytes)
        {
            tooLarge = true;
            return 0;
        }
        result.body.append (data, bytes);
        noteProgress();
        return bytes;
    }

    static size_t onHeader (char* data, size_t size, size_t count, void* context)
    {
        auto& self = *static_cast<Transfer*> (context);
        return takingNothingThroughLibcurl (self, [&]() -> size_t { return self.takeHeader (data, size * count); });
    }

    size_t takeHeader (const char* data, size_t bytes)
    {
        noteProgress();

        // libcurl passes one whole line with its CRLF. The blank line that closes the headers has
        // no colon and is dropped.
        const std::string line (data, bytes);
        // Each answer of a redirect chain starts with its status line; only the last one counts.
        if (line.rfind ("HTTP/", 0) == 0)
        {
            result.headers.clear();
            return bytes;
        }
        if (const auto colon = line.find (':'); colon != std::string::npos && colon > 0)
            result.headers.emplace_back (trimmed (line.substr (0, colon)), trimmed (line.substr (colon + 1)));
        return bytes;
    }

    // libcurl calls this during the transfer and about once a second while idle, so the stop and
    // stall checks run even when no data arrives; returning nonzero aborts perform.
    static int onProgress (void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded)
    {
        auto& self = *static_cast<Transfer*> (context);
        if (self.shouldStop())
        {
            self.stopped = true;
            return 1;
        }

        // Only a change in the combined count refreshes lastProgress; repeated identical totals
        // let the stall clock run on.
        const auto moved = downloaded + uploaded;
        if (moved != self.bytesMoved)
        {
            self.bytesMoved = moved;
            self.noteProgress();
        }
        if (Clock::now() - self.lastProgress > self.request.limits.stall)
        {
            self.stalled = true;
            return 1;
        }
        return 0;
    }

    const TransferRequest& request;
    std::function<bool()> shouldStop;
    TransferResult result;
    Clock::time_point lastProgress;
    curl_off_t bytesMoved = 0;
    bool tooLarge = false;
    bool outOfMemory = false;
    bool stopped = false;
    bool stalled = false;
};
} // namespace

TransferLimits TransferLimits::defaults()
{
    TransferLimits limits;
    limits.connect = std::chrono::milliseconds (defaultConnectMs.load());
    limits.stall = std::chrono::milliseconds (defaultStallMs.load());
    return limits;
}

void TransferLimits::setDefaults (TransferLimits limits)
{
    defaultConnectMs = limits.connect.count();
    defaultStallMs = limits.stall.count();
}

// With a 500 ms limit and a total of 499.4 ms, 499.4 + 1 ≥ 500, which gives overtime. At 300 ms,
// or with no overall limit, the connect limit must have passed, which gives stalled.
TransferResult::Outcome outcomeOfTimeout (std::chrono::microseconds totalTime,
                                          std::optional<std::chrono::milliseconds> overallLimit)
{
    // libcurl counts whole milliseconds and calls a limit passed when the count reaches it, so it
    // may give up while its own total is still up to a millisecond short of the limit. The connect
    // limit cannot end a transfer that close to the overall limit without the overall one having
    // come due as well.
    if (overallLimit && totalTime + std::chrono::milliseconds (1) >= *overallLimit)
        return TransferResult::Outcome::overtime;
    return TransferResult::Outcome::stalled;
}

TransferResult performTransfer (const TransferRequest& request)
{
    return Transfer (request).run();
}
} // namespace varnolt
