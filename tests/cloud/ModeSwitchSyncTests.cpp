#include "support/CloudProcessorTest.h"

#include "cloud/SyncSchedule.h"

namespace varnolt::test
{
using ModeSwitchSyncTest = CloudProcessorTest;

/*  A switch from local to cloud mode syncs the user at once, but the projects only at the next tick
    of the sync timer, which the switch restarts with the cloud interval: the project list of a user
    who signed in while in local mode appears up to 35 s after the switch. */
TEST_F (ModeSwitchSyncTest, LocalToCloudSyncsTheUserAtOnceAndTheProjectsAtTheNextTick)
{
    signIn();
    service.clearRequests();

    runOnMessageThread ([&] { processor().setMode (1); });
    settle();

    EXPECT_EQ (countRequests ("GET", "/check"), 1u);
    EXPECT_EQ (countRequests ("GET", "/api/v1/me"), 1u);
    EXPECT_EQ (countRequests ("GET", "/api/v1/projects"), 0u);
    EXPECT_EQ (processor().getCloudSession().currentSyncInterval(), SyncSchedule::cloudModeMs);
    int interval = 0;
    runOnMessageThread ([&] { interval = processor().getCloudSession().getSyncTimerInterval(); });
    EXPECT_GE (interval, SyncSchedule::cloudModeMs - 5000);
    EXPECT_LE (interval, SyncSchedule::cloudModeMs + 5000);

    // The next tick, now in cloud mode, brings the projects.
    runOnMessageThread ([&] { processor().getCloudSession().timerCallback(); });
    settle();
    EXPECT_EQ (countRequests ("GET", "/api/v1/projects"), 1u);
}
} // namespace varnolt::test
