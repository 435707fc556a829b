/*
 * Exercises the processor's triggerChange and toast queue as seen through the trigger property of
 * its live state tree. TriggerLog attaches a PropertyRecorder on the message thread and reads it
 * back there, so each write of the property is seen. Each call is expected to write null and then
 * the value, so listeners fire even when the same name repeats. Other tests post from worker
 * threads and check ordering against earlier tree changes, per-thread toast order, and that posts
 * arriving after the processor is gone do nothing.
 */
#include "ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** Listens to "trigger" from the moment it is built until it goes, on the message thread. */
struct TriggerLog
{
    explicit TriggerLog (VarnoltAudioProcessor& p) : processor (p)
    {
        // The tree's listener list is changed only on the message thread, both when listening
        // starts and when it stops.
        runOnMessageThread ([this] { processor.state.live().addListener (&recorder); });
    }

    ~TriggerLog()
    {
        runOnMessageThread ([this] { processor.state.live().removeListener (&recorder); });
    }

    juce::StringArray texts()
    {
        juce::StringArray result;
        // The recorder is written on the message thread, so its contents are copied there rather
        // than read from the test thread.
        runOnMessageThread ([&] { result = recorder.texts(); });
        return result;
    }

    juce::Array<juce::var> values()
    {
        juce::Array<juce::var> result;
        runOnMessageThread ([&] { result = recorder.values; });
        return result;
    }

    VarnoltAudioProcessor& processor;
    PropertyRecorder recorder { StateIds::trigger };
};
} // namespace

TEST (Notifications, EachCallWritesNullThenTheValue)
{
    ProcessorFixture p;
    TriggerLog log (*p);

    runOnMessageThread ([&]
    {
        p->triggerChange ("pictures");
        // Because null is written first, the second identical name still changes the property,
        // giving four notifications instead of three.
        p->triggerChange ("pictures");
        // On the message thread the listeners have run before the call returns.
        EXPECT_EQ (log.recorder.values.size(), 4);
    });
    EXPECT_EQ (log.texts(), juce::StringArray ({ "null", "pictures", "null", "pictures" }));
}

TEST (Notifications, AnythingChangedIsARandom64BitNumber)
{
    ProcessorFixture p;
    TriggerLog log (*p);
    // With no name, the value after each null is an int64, so twenty calls give forty recorded
    // values.
    runOnMessageThread ([&] { for (int i = 0; i < 20; ++i) p->triggerChange(); });

    const auto values = log.values();
    ASSERT_EQ (values.size(), 40);
    std::set<juce::int64> seen;
    // Even indices hold the null write and odd ones hold the drawn number.
    for (int i = 0; i < values.size(); i += 2)
    {
        EXPECT_EQ (values[i].toString(), "null");
        ASSERT_TRUE (values[i + 1].isInt64());
        seen.insert ((juce::int64) values[i + 1]);
    }
    // Twenty draws of 64 bits never repeat in practice; repeats would mean a broken draw.
    EXPECT_EQ (seen.size(), 20u);
}

TEST (Notifications, NamesKeepNonAsciiText)
{
    ProcessorFixture p;
    TriggerLog log (*p);
    // The name is given as escaped UTF-8 bytes and must come back equal to those bytes read as
    // UTF-8.
    const char* name = "pictures-\xc3\xa9t\xc3\xa9-\xe2\x9c\x93";
    p->triggerChange (name);
    // The call came from the test thread, so the posted writes are flushed before the log is read.
    flushMessageThread();
    ASSERT_EQ (log.texts().size(), 2);
    EXPECT_EQ (log.texts()[1], juce::String::fromUTF8 (name));
}

TEST (Notifications, PostedFromOtherThreadsInOrderAfterEarlierTreeChanges)
{
    ProcessorFixture p;
    PropertyRecorder titles (StateIds::localTrackTitle);
    TriggerLog log (*p);
    juce::StringArray order;
    struct OrderListener : juce::ValueTree::Listener
    {
        juce::StringArray& order;
        explicit OrderListener (juce::StringArray& o) : order (o) {}
        void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
        {
            order.add (id.toString() + "=" + t.getProperty (id).toString());
        }
    } orderListener (order);
    runOnMessageThread ([&] { p->state.live().addListener (&orderListener); });

    // The property set and the two triggers all come from one job thread. The expected order shows
    // that the earlier tree change reaches listeners first, and that each trigger is still null
    // followed by its name.
    std::thread job ([&]
    {
        p->state.setProperty (StateIds::localTrackTitle, "From a job");
        p->triggerChange ("toasts");
        p->triggerChange ("projects");
    });
    job.join();
    flushMessageThread();

    runOnMessageThread ([&] { p->state.live().removeListener (&orderListener); });
    EXPECT_EQ (order, juce::StringArray ({ "localTrackTitle=From a job", "trigger=null", "trigger=toasts",
                                           "trigger=null", "trigger=projects" }));
}

TEST (Notifications, ToastsFromThreeThreadsArriveInAppendOrder)
{
    ProcessorFixture p;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t]
        {
            for (int i = 0; i < 50; ++i)
                p->pushToast (ToastQueue::makeToast ("success", ("t" + std::to_string (t) + "-" + std::to_string (i)).c_str()));
        });
    for (auto& thread : threads)
        thread.join();
    // All three threads have joined before the toasts trigger is posted; no editor takes the
    // toasts.
    p->triggerChange ("toasts");
    flushMessageThread();

    // Without an editor the toasts stay queued; taking them empties the queue at once.
    const auto taken = p->takeToasts();
    ASSERT_EQ (taken.size(), 150u);
    EXPECT_TRUE (p->takeToasts().empty());

    int next[3] = { 0, 0, 0 };
    for (const auto& toast : taken)
    {
        EXPECT_EQ (toast.size(), 2u);
        EXPECT_EQ (toast.at ("type"), "success");
        const auto message = toast.at ("message").get<std::string>();
        // Messages have the form t<thread>-<index>, so the character after t is the thread number.
        // Each thread's indices must run 0 to 49 in order, however the threads interleaved.
        const int thread = message[1] - '0';
        EXPECT_EQ (message, "t" + std::to_string (thread) + "-" + std::to_string (next[thread]));
        ++next[thread];
    }
}

TEST (Notifications, PostsThatArriveAfterDestructionDoNothing)
{
    ProcessorFixture p;
    runOnMessageThread ([&]
    {
        // A job posts while the message thread is busy here; the processor goes before delivery.
        std::thread ([&]
        {
            // These posts are queued behind the running lambda, so they are delivered only after
            // the processor is reset.
            p->triggerChange ("toasts");
            p->triggerChange();
            p->state.setProperty (StateIds::localTrackTitle, "late");
            p->pushToast (ToastQueue::makeToast ("error", "late"));
        }).join();
        p.processor.reset();
    });
    flushMessageThread();
    // Reaching this point means the late posts ran after the reset without using the destroyed
    // processor.
    EXPECT_EQ (p.processor, nullptr);
}
