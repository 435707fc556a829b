// The mode switch starts and stops the local endpoint.

#include "LocalNetTestSupport.h"

#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Drives the plug-in's mode the way a host or editor would: each change runs on the message
// thread, and settle then waits until the local endpoint reports idle. The endpoint counts as
// listening while its port is nonzero. The test checks that asking for local mode (2) again keeps
// the endpoint, that mode 1 stops it and is recorded in the state tree, cloud session and
// settings, and that returning to 2 restarts it and clears the selected project.
struct ModeSwitch : ::testing::Test
{
    ProcessorFixture fixture;

    void settle()
    {
        // Waiting for idle both before and after flushing the message thread covers work queued
        // while the endpoint was still changing.
        ASSERT_TRUE (eventually ([this] { return fixture->getLocalEndpoint().isIdle(); }));
        flushMessageThread();
        ASSERT_TRUE (eventually ([this] { return fixture->getLocalEndpoint().isIdle(); }));
    }

    void setMode (int mode)
    {
        runOnMessageThread ([&] { fixture->setMode (mode); });
        settle();
    }

    juce::var treeValue (const juce::Identifier& name)
    {
        juce::var value;
        runOnMessageThread ([&] { value = fixture->getStateTree().getProperty (name); });
        return value;
    }

    bool listening() { return fixture->getLocalEndpoint().getPort() != 0; }
};
} // namespace

TEST_F (ModeSwitch, StartsAndStopsTheEndpointAndAskingForLocalModeAgainKeepsIt)
{
    fixture->prepareToPlay (44100.0, 512);
    settle();
    ASSERT_TRUE (listening());

    setMode (2);
    EXPECT_TRUE (listening()) << "local mode asked for again must keep its endpoint";
    EXPECT_EQ ((int) treeValue (StateIds::mode), 2);

    setMode (1);
    EXPECT_FALSE (listening());
    EXPECT_EQ ((int) treeValue (StateIds::mode), 1);
    EXPECT_EQ (fixture->getCloudSession().modeValue(), 1);
    EXPECT_EQ (fixture->getSettings().readValue ("mode"), "1");

    // A project chosen in mode 1; switching back to local mode is expected to clear it.
    runOnMessageThread ([&] { fixture->getStateTree().setProperty (StateIds::selectedProjectId, "p1"); });
    setMode (2);
    EXPECT_TRUE (listening());
    EXPECT_EQ (treeValue (StateIds::selectedProjectId).toString(), "");
    EXPECT_EQ (fixture->getSettings().readValue ("mode"), "2");
}
