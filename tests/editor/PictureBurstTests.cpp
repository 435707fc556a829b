// Many pictures posted in a row while the page is open.

#include "EditorTestSupport.h"

#include "core/images/PictureFixtures.h"

#include <gtest/gtest.h>

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Encodes a 16x12 pattern image as JPEG and wraps it in a base64 data URL, giving each post a
// small but real picture.
std::string smallPictureDataUrl()
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.writeImageToStream (makePatternImage (16, 12), out);
    return "data:image/jpeg;base64," + juce::Base64::toBase64 (out.getData(), out.getDataSize()).toStdString();
}

/** Posts to the message thread over and over and keeps the longest wait for a turn. */
class MessageThreadProbe
{
public:
    MessageThreadProbe()
    {
        // The loop posts a callback, polls every millisecond until it runs, records how long that
        // took, then pauses 10 ms. The flag lives in a shared_ptr held by the callback, so a
        // callback that runs after the loop has moved on or ended still writes to memory that
        // exists.
        thread = std::thread ([this] {
            while (! done)
            {
                auto ran = std::make_shared<std::atomic<bool>> (false);
                const auto posted = std::chrono::steady_clock::now();
                juce::MessageManager::callAsync ([ran] { *ran = true; });
                // Checking done as well lets stop() end the loop even if the message thread never
                // runs the pending callback.
                while (! *ran && ! done)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                const auto waited = std::chrono::steady_clock::now() - posted;
                // Only the probe thread writes longest, and stop() reads it after the join, so the
                // load and store here need not be a single atomic step.
                longest = std::max (longest.load(), std::chrono::duration<double, std::milli> (waited).count());
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
        });
    }

    ~MessageThreadProbe() { stop(); }

    // Can run twice: the destructor calls it again, and joinable() is false after the first join,
    // so the second call only returns the stored value.
    double stop()
    {
        done = true;
        if (thread.joinable())
            thread.join();
        return longest;
    }

private:
    std::atomic<bool> done { false };
    std::atomic<double> longest { 0.0 };
    std::thread thread;
};

// Counts the recorded events whose name matches exactly; the payloads are ignored.
int count (const RecordingSink& sink, const juce::String& event)
{
    int n = 0;
    for (const auto& [name, payload] : sink.events)
        n += name == event ? 1 : 0;
    return n;
}

// Returns the payload of the latest matching event, or an empty string when there is none.
juce::String lastPayload (const RecordingSink& sink, const juce::String& event)
{
    juce::String last;
    for (const auto& [name, payload] : sink.events)
        if (name == event)
            last = payload;
    return last;
}
} // namespace

TEST (PictureBurst, TwoHundredPostsLeaveTheMessageThreadFreeAndThePageWhole)
{
    EditorFixture fixture;
    fixture.processor->getSettings().getUserSettings()->setValue ("localSave", "0");
    fixture.setMode (2);
    fixture.processor->getCloudSession().adoptMode (varnolt::Mode::local);
    flushMessageThread();
    // Setup's own events are flushed and then cleared on the message thread, so the counts below
    // see only what the burst produces.
    runOnMessageThread ([&] { fixture.sink.events.clear(); });

    constexpr int posts = 200;
    const auto dataUrl = smallPictureDataUrl();
    MessageThreadProbe probe;

    // As the endpoint's thread does: each post stores its picture and notifies.
    const auto began = std::chrono::steady_clock::now();
    // A single thread sends all 200 posts back to back through the endpoint handler while the
    // probe measures how long message-thread callbacks wait for their turn.
    std::thread server ([&] {
        for (int i = 0; i < posts; ++i)
        {
            std::ostringstream reply;
            fixture.processor->getLocalEndpoint().handlePicturePost (nlohmann::json {
                                                                         { "id", "burst-" + std::to_string (i) }, { "picture", { { "dataUrl", dataUrl } } } }
                                                                         .dump(),
                                                                     reply);
            // Each post must answer at once with 200 and the two-byte body "OK", whatever the page
            // is doing.
            EXPECT_EQ (reply.str(), "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK") << i;
        }
    });
    server.join();

    // The last refresh may be held back behind the toasts for a pause that grows with how long a
    // refresh takes (long under the sanitizers): wait for what the page ends with, not for a time.
    const auto pageHasEveryPicture = [&fixture] {
        // Looks only for the last id, "burst-199", with its quotes, in the latest local and cached
        // payloads; finding it is taken to mean the final refresh has arrived.
        const auto local = lastPayload (fixture.sink, "localPicturesUpdate").toStdString();
        const auto cached = lastPayload (fixture.sink, "cachedPicturesUpdate").toStdString();
        const auto last = "\"burst-" + std::to_string (posts - 1) + "\"";
        return local.find (last) != std::string::npos && cached.find (last) != std::string::npos;
    };
    int toasts = 0;
    bool whole = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    // Polls on the message thread every 20 ms until all 200 toasts and the last picture are seen,
    // or 30 s pass; the checks below then report what is missing.
    while ((toasts < posts || ! whole) && std::chrono::steady_clock::now() < deadline)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
        runOnMessageThread ([&] {
            toasts = count (fixture.sink, "displayToast");
            whole = pageHasEveryPicture();
        });
    }
    // Waiting four minimum pauses and then flushing lets any refresh still queued after the
    // condition held arrive before the events are counted.
    std::this_thread::sleep_for (std::chrono::milliseconds (4 * MessageThreadQueue::minimumPauseMs));
    flushMessageThread();
    const auto elapsed = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - began).count();
    const auto longestWait = probe.stop();

    runOnMessageThread ([&] {
        const auto& sink = fixture.sink;

        // Every toast, once.
        EXPECT_EQ (count (sink, "displayToast"), posts);
        for (const auto& [name, payload] : sink.events)
        {
            if (name == "displayToast")
            {
                EXPECT_EQ (payload, R"({"message":"A new picture has been received","type":"success"})");
            }
        }

        // A bounded number of full refreshes (each resends every picture), not one per post.
        const auto refreshes = count (sink, "appPropertiesUpdate");
        // One burst, plus one refresh per minimum pause that elapsed, plus one. For example, if
        // burstSize were 5 and minimumPauseMs 100, a 2,000 ms run would allow at most 5 + 20 + 1 =
        // 26 refreshes.
        const auto bound = MessageThreadQueue::burstSize + (int) (elapsed / MessageThreadQueue::minimumPauseMs) + 1;
        EXPECT_GE (refreshes, 1);
        EXPECT_LE (refreshes, bound) << "in " << elapsed << " ms";
        std::cout << "[ burst ] " << posts << " posts in " << elapsed << " ms: " << refreshes
                  << " full refreshes, longest message-thread wait " << longestWait << " ms" << std::endl;

        // The page ends with every picture.
        const auto local = nlohmann::json::parse (lastPayload (sink, "localPicturesUpdate").toStdString());
        const auto cached = nlohmann::json::parse (lastPayload (sink, "cachedPicturesUpdate").toStdString());
        for (int i = 0; i < posts; ++i)
        {
            const auto id = "burst-" + std::to_string (i);
            // Local pictures are searched as text for the quoted id, while the cached payload must
            // be a JSON object with the id as a key.
            EXPECT_TRUE (local.dump().find ("\"" + id + "\"") != std::string::npos) << id;
            EXPECT_TRUE (cached.contains (id)) << id;
        }
    });

    // The message thread kept its turns: a generous limit that only a flood would break.
    EXPECT_LT (longestWait, 1000.0);
}
