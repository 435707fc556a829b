/*
 * Tests the change channel between a state tree and the message thread, mostly on a BareStateTree
 * without a plug-in. triggerChange writes the trigger property twice, null and then the value, and
 * work posted from other threads (tree writes, triggers, framework messages, plain functions) runs
 * on the message thread in the order it was posted. Toasts pushed from several threads queue up
 * until taken. Once stopDelivering is called or the channel is destroyed, nothing still queued
 * runs and later posts are dropped. TriggerLog and OrderListener record what reaches the tree's
 * listeners.
 */
#include "BareStateTree.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
/** Listens to "trigger" from the moment it is built until it goes, on the message thread. */
struct TriggerLog
{
    // Adding and removing the listener on the message thread keeps them in step with the callbacks
    // that write to the recorder.
    explicit TriggerLog (InstanceStateTree& t) : tree (t)
    {
        runOnMessageThread ([this] { tree.live().addListener (&recorder); });
    }

    ~TriggerLog()
    {
        runOnMessageThread ([this] { tree.live().removeListener (&recorder); });
    }

    // Reads the recorder on the message thread, where its listener writes, and returns a copy.
    juce::StringArray texts()
    {
        juce::StringArray result;
        runOnMessageThread ([&] { result = recorder.texts(); });
        return result;
    }

    juce::Array<juce::var> values()
    {
        juce::Array<juce::var> result;
        runOnMessageThread ([&] { result = recorder.values; });
        return result;
    }

    InstanceStateTree& tree;
    PropertyRecorder recorder { StateIds::trigger };
};
/** Lists every property change of a tree as "name=value", in order. */
struct OrderListener : juce::ValueTree::Listener
{
    explicit OrderListener (juce::StringArray& o) : order (o) {}
    void valueTreePropertyChanged (juce::ValueTree& t, const juce::Identifier& id) override
    {
        order.add (id.toString() + "=" + t.getProperty (id).toString());
    }
    juce::StringArray& order;
};
} // namespace

// Writing null first makes a repeated name still change the property, since a ValueTree calls its
// listeners only when a value differs: two calls give four values.
TEST (Notifications, EachCallWritesNullThenTheValue)
{
    BareStateTree instance;
    TriggerLog log (instance.tree());

    runOnMessageThread ([&] {
        instance.notifier().triggerChange ("pictures");
        instance.notifier().triggerChange ("pictures");
        // On the message thread the listeners have run before the call returns.
        EXPECT_EQ (log.recorder.values.size(), 4);
    });
    EXPECT_EQ (log.texts(), juce::StringArray ({ "null", "pictures", "null", "pictures" }));
}

TEST (Notifications, AnythingChangedIsARandom64BitNumber)
{
    BareStateTree instance;
    TriggerLog log (instance.tree());
    // Twenty calls without a name must give twenty null-and-number pairs, forty values in all.
    runOnMessageThread ([&] { for (int i = 0; i < 20; ++i) instance.notifier().triggerChange(); });

    const auto values = log.values();
    ASSERT_EQ (values.size(), 40);
    std::set<juce::int64> seen;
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
    BareStateTree instance;
    TriggerLog log (instance.tree());
    const char* name = "pictures-\xc3\xa9t\xc3\xa9-\xe2\x9c\x93";
    // Called from the test thread, so the change arrives through the channel and is awaited with
    // flushMessageThread.
    instance.notifier().triggerChange (name);
    flushMessageThread();
    ASSERT_EQ (log.texts().size(), 2);
    EXPECT_EQ (log.texts()[1], juce::String::fromUTF8 (name));
}

TEST (Notifications, PostedFromOtherThreadsInOrderAfterEarlierTreeChanges)
{
    BareStateTree instance;
    TriggerLog log (instance.tree());
    juce::StringArray order;
    OrderListener orderListener (order);
    runOnMessageThread ([&] { instance.tree().live().addListener (&orderListener); });

    // The tree write from the job goes through the same channel as the triggers, so it must land
    // before them.
    std::thread job ([&] {
        instance.tree().setProperty (StateIds::localTrackTitle, "From a job");
        instance.notifier().triggerChange ("toasts");
        instance.notifier().triggerChange ("projects");
    });
    job.join();
    flushMessageThread();

    runOnMessageThread ([&] { instance.tree().live().removeListener (&orderListener); });
    // Five entries in order: the title, then a null and a value for each trigger.
    EXPECT_EQ (order, juce::StringArray ({ "localTrackTitle=From a job", "trigger=null", "trigger=toasts",
                                           "trigger=null", "trigger=projects" }));
}

TEST (Notifications, ToastsFromThreeThreadsArriveInAppendOrder)
{
    BareStateTree instance;
    auto& notifier = instance.notifier();
    std::vector<std::thread> threads;
    // Three threads push 50 toasts each, 150 in all; their order across threads is free, but each
    // thread's own order must hold.
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&, t] {
            for (int i = 0; i < 50; ++i)
                notifier.pushToast (ToastQueue::makeToast ("success", ("t" + std::to_string (t) + "-" + std::to_string (i)).c_str()));
        });
    for (auto& thread : threads)
        thread.join();
    notifier.triggerChange ("toasts");
    flushMessageThread();

    // Without an editor the toasts stay queued; taking them empties the queue at once.
    EXPECT_EQ (notifier.queuedToasts(), 150u);
    const auto taken = notifier.takeToasts();
    ASSERT_EQ (taken.size(), 150u);
    EXPECT_TRUE (notifier.takeToasts().empty());
    EXPECT_EQ (notifier.queuedToasts(), 0u);

    int next[3] = { 0, 0, 0 };
    for (const auto& toast : taken)
    {
        EXPECT_EQ (toast.size(), 2u);
        EXPECT_EQ (toast.at ("type"), "success");
        const auto message = toast.at ("message").get<std::string>();
        // The second character of each message is the thread's digit, so next[thread] tracks the
        // index that thread's following toast must carry.
        const int thread = message[1] - '0';
        EXPECT_EQ (message, "t" + std::to_string (thread) + "-" + std::to_string (next[thread]));
        ++next[thread];
    }
}

TEST (Notifications, PostsThatArriveAfterDestructionDoNothing)
{
    ProcessorFixture p;
    // The job posts while the message thread is blocked inside this lambda, so every delivery is
    // still queued when the processor is reset.
    runOnMessageThread ([&] {
        // A job posts while the message thread is busy here; the processor goes before delivery.
        std::thread ([&] {
            p->triggerChange ("toasts");
            p->triggerChange();
            p->getStateTree().setProperty (StateIds::localTrackTitle, "late");
            p->pushToast (ToastQueue::makeToast ("error", "late"));
        }).join();
        p.processor.reset();
    });
    // Running the queued deliveries now must neither crash nor touch the destroyed processor.
    flushMessageThread();
    EXPECT_EQ (p.processor, nullptr);
}

//==============================================================================
namespace
{
// A framework message that runs the given function when the message thread delivers it.
struct CallbackRecorder final : juce::CallbackMessage
{
    explicit CallbackRecorder (std::function<void()> f) : fn (std::move (f)) {}
    void messageCallback() override { fn(); }
    std::function<void()> fn;
};
} // namespace

TEST (Notifications, FrameworkMessagesKeepTheirPlaceAmongPostedWork)
{
    BareStateTree instance;
    juce::StringArray order;
    OrderListener orderListener (order);
    runOnMessageThread ([&] { instance.tree().live().addListener (&orderListener); });

    std::thread job ([&] {
        auto& notifier = instance.notifier();
        instance.tree().setProperty (StateIds::localTrackTitle, "first");
        // Handed to the notifier, not posted directly, so it takes its place between the tree
        // write and the trigger.
        notifier.postMessage (new CallbackRecorder ([&] { order.add ("message"); }));
        notifier.triggerChange ("toasts");
        notifier.postToMessageThread ([&] { order.add ("work"); });
    });
    job.join();
    flushMessageThread();

    runOnMessageThread ([&] { instance.tree().live().removeListener (&orderListener); });
    EXPECT_EQ (order, juce::StringArray ({ "localTrackTitle=first", "message", "trigger=null", "trigger=toasts", "work" }));
}

TEST (Notifications, NothingPostedRunsOnceTheChannelStopsOrGoes)
{
    enum class Ending
    {
        stopDelivering,
        destroyed
    };
    struct Case
    {
        const char* name;
        Ending ending;
    };

    // A TriggerLog is kept only in the stopped case, since in the destroyed case its tree is gone
    // with the channel.
    for (const auto& c : { Case { "stopped", Ending::stopDelivering }, Case { "destroyed", Ending::destroyed } })
    {
        BareStateTree instance;
        std::atomic<int> ran { 0 };
        TriggerLog* log = nullptr;
        std::unique_ptr<TriggerLog> keptLog;
        if (c.ending == Ending::stopDelivering)
            log = (keptLog = std::make_unique<TriggerLog> (instance.tree())).get();

        // The job posts all five kinds of work while the message thread is blocked here, so all of
        // it is still queued when the channel ends.
        runOnMessageThread ([&] {
            // A job posts while the message thread is busy here; the channel ends before delivery.
            std::thread ([&] {
                auto& notifier = instance.notifier();
                notifier.postToMessageThread ([&] { ++ran; });
                notifier.postMessage (new CallbackRecorder ([&] { ++ran; }));
                notifier.triggerChange ("toasts");
                notifier.triggerChange();
                instance.tree().setProperty (StateIds::localTrackTitle, "late");
            }).join();

            if (c.ending == Ending::stopDelivering)
                instance.notifier().stopDelivering();
            else
                instance.parts.reset();
        });

        if (c.ending == Ending::stopDelivering)
        {
            // Posts made after the end are dropped as well.
            std::thread ([&] { instance.notifier().postToMessageThread ([&] { ++ran; }); }).join();
        }
        flushMessageThread();

        // None of the functions ran, either the posted one or the CallbackRecorder's.
        EXPECT_EQ (ran.load(), 0) << c.name;
        if (log != nullptr)
        {
            EXPECT_TRUE (log->texts().isEmpty()) << c.name;
            // The tree write from the job was queued through the channel, so after stopDelivering
            // it never reaches the tree.
            runOnMessageThread ([&] { EXPECT_FALSE (instance.tree().live().hasProperty (StateIds::localTrackTitle)) << c.name; });
        }
    }
}
