#pragma once

#include "plugin/ProcessorTestSupport.h"
#include "support/Eventually.h"
#include "support/FakeService.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace varnolt::test
{
/** Waits until both pools of the processor are idle and the messages their jobs posted have run
    (those may queue further jobs). Fails the test instead of hanging when they never are. */
inline void settleJobs (VarnoltAudioProcessor& processor)
{
    const auto idle = [&processor] { return processor.getCloudSession().getJobsPool().getNumJobs() == 0 && processor.getCloudSession().getPicturesPool().getNumJobs() == 0; };
    for (int quietRounds = 0, waited = 0; quietRounds < 2;)
    {
        if (! idle())
        {
            ASSERT_LT (waited, 60000) << "the processor's jobs did not finish";
            juce::Thread::sleep (5);
            waited += 5;
            quietRounds = 0;
            continue;
        }
        flushMessageThread();
        quietRounds = idle() ? quietRounds + 1 : 0;
    }
}

/** Records the values that the processor writes to "trigger" while it lives. Read it after the
    writes have run on the message thread (runOnMessageThread or settleJobs). */
struct TriggerRecorder : PropertyRecorder
{
    explicit TriggerRecorder (VarnoltAudioProcessor& p) : PropertyRecorder (StateIds::trigger), processor (p)
    {
        runOnMessageThread ([this] { processor.getStateTree().live().addListener (this); });
    }

    ~TriggerRecorder() override
    {
        runOnMessageThread ([this] { processor.getStateTree().live().removeListener (this); });
    }

    VarnoltAudioProcessor& processor;
};

/** A processor whose service is a fresh fake. */
struct CloudProcessorTest : ::testing::Test
{
    FakeService service;
    ServiceUrlOverride pointAtFake { service.baseUrl() };
    ProcessorFixture fixture;

    VarnoltAudioProcessor& processor() { return *fixture; }

    void settle() { settleJobs (processor()); }

    nlohmann::json status()
    {
        return processor().getCloudSession().statusCopy()["status"];
    }

    nlohmann::json projects()
    {
        return processor().getCloudSession().projectsCopy();
    }

    juce::String authorization()
    {
        return processor().getCloudSession().requestTemplateCopy().headers["Authorization"];
    }

    juce::String storedToken() { return processor().getSettings().readValue ("userToken"); }

    /** Stores the token as the page's sign-in does and waits for the user sync. */
    void signIn (const juce::String& token = "valid-token")
    {
        runOnMessageThread ([&] { processor().setUserToken (token); });
        settle();
    }

    /** Cloud mode without the mode switch's side effects. */
    void enterCloudMode()
    {
        runOnMessageThread ([&] {
            processor().getStateTree().setProperty (StateIds::mode, 1);
            processor().getCloudSession().adoptMode (varnolt::Mode::cloud);
        });
    }

    void setTreeText (const juce::Identifier& name, const juce::String& value)
    {
        runOnMessageThread ([&] { processor().getStateTree().setProperty (name, value); });
    }

    juce::String treeText (const juce::Identifier& name)
    {
        juce::String value;
        runOnMessageThread ([&] { value = processor().getStateTree().getProperty (name, juce::String()).toString(); });
        return value;
    }

    std::vector<nlohmann::json> takeToasts() { return processor().takeToasts(); }

    /** Asks the processor for one of its edits, given the result's receiver. */
    using AskEdit = std::function<void (VarnoltAudioProcessor&, VarnoltAudioProcessor::EditDone)>;

    /** Asks for an edit on the message thread, as the page does, and waits until it is done; its
        result, or nothing when it was never done. */
    std::optional<bool> editAndWait (const AskEdit& ask)
    {
        // Written and read on the message thread only.
        auto result = std::make_shared<std::optional<bool>>();
        runOnMessageThread ([&] { ask (processor(), [result] (bool created) { *result = created; }); });

        std::optional<bool> seen;
        EXPECT_TRUE (eventually ([&] {
            runOnMessageThread ([&] { seen = *result; });
            return seen.has_value();
        })) << "the edit was never done";
        return seen;
    }

    size_t countRequests (const juce::String& method, const juce::String& path)
    {
        return service.requestsTo (method, path).size();
    }
};
} // namespace varnolt::test
