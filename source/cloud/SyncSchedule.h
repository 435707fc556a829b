#pragma once

#include <juce_core/juce_core.h>

namespace varnolt::SyncSchedule
{
inline constexpr int signedOutMs = 300000;
inline constexpr int cloudModeMs = 30000;
inline constexpr int localModeMs = 120000;
inline constexpr int jitterMs = 5000;

/** The base interval of the sync timer: long while nobody is signed in, short in cloud mode. */
int baseInterval (bool logged, int mode);

/** Whether the timer must be started anew with a fresh jitter. */
bool needsRestart (int newBase, int previousBase, bool timerRunning, bool force);

/** The base interval plus a jitter from -5000 to +5000 ms inclusive, uniformly drawn. */
int jitteredPeriod (int base, juce::Random& random);
} // namespace varnolt::SyncSchedule
