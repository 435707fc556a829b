/*
 * Picks the sync timer's period from the sign-in state and the mode, tells when the timer must
 * restart, and spreads each period evenly around its base.
 */
#include "cloud/SyncSchedule.h"

namespace varnolt::SyncSchedule
{
int baseInterval (bool logged, int mode)
{
    if (! logged)
        return signedOutMs;
    return mode == 1 ? cloudModeMs : localModeMs;
}

bool needsRestart (int newBase, int previousBase, bool timerRunning, bool force)
{
    return force || ! timerRunning || newBase != previousBase;
}

int jitteredPeriod (int base, juce::Random& random)
{
    // nextInt (2 * jitterMs + 1) draws 0..10000, so a base of 30000 gives 25000..35000, both ends
    // included.
    return base - jitterMs + random.nextInt (2 * jitterMs + 1);
}
} // namespace varnolt::SyncSchedule
