#pragma once

#include "plugin/VarnoltAudioProcessor.h"

#include <cstddef>
#include <cstdint>
#include <functional>

/** What every fuzz target shares: a private home folder, so that settings and picture files never
    touch the user's, and the framework's message loop on a thread of its own, as in a host. */
namespace varnolt::fuzz
{
/** Sets up the process once; safe to call from every target's entry point. */
void initialise();

/** Runs fn on the message thread and waits for it, then for what it posted. */
void runOnMessageThread (const std::function<void()>& fn);

/** One processor for the whole run, built on the message thread and destroyed there at exit. */
VarnoltAudioProcessor& processor();

/** Drops the pictures a run added, so that a long run does not grow without end. */
void forgetPictures (VarnoltAudioProcessor& processor);
} // namespace varnolt::fuzz

// The entry points libFuzzer calls; the replay driver calls them the same way.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);
