#include "support/Eventually.h"
#include "core/CallGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
using namespace std::chrono_literals;
using varnolt::CallGate;
using varnolt::test::eventually;

/** Waits until the flag is set or the time is up; a call that waits here for its closer proves
    whether the closer waited for it. */
void waitFor (const std::atomic<bool>& flag, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (! flag && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (1ms);
}
} // namespace

TEST (CallGate, CallsPassUntilItClosesOnAnyThread)
{
    CallGate gate;
    int ran = 0;
    EXPECT_TRUE (gate.pass ([&] { ++ran; }));
    EXPECT_TRUE (gate.isOpen());

    bool closed = false;
    std::thread ([&] { closed = gate.close(); }).join();
    EXPECT_TRUE (closed);
    EXPECT_FALSE (gate.isOpen());
    EXPECT_FALSE (gate.pass ([&] { ++ran; }));
    EXPECT_TRUE (gate.close());
    EXPECT_EQ (ran, 1);
}

TEST (CallGate, ClosingOnAnotherThreadWaitsForTheCallInside)
{
    CallGate gate;
    std::atomic<bool> entered { false }, inside { false }, closeReturned { false };

    std::thread caller ([&] {
        gate.pass ([&] {
            inside = true;
            entered = true;
            // Gives the closer a second to return while this call is still inside.
            waitFor (closeReturned, 1000ms);
            inside = false;
        });
    });

    ASSERT_TRUE (eventually ([&] { return entered.load(); }));
    EXPECT_TRUE (gate.close());
    const bool stillInside = inside;
    closeReturned = true;
    caller.join();
    EXPECT_FALSE (stillInside);
}

TEST (CallGate, ACallThatClosesItsOwnGateDoesNotWaitForItself)
{
    CallGate gate;
    bool closed = false;
    const auto began = std::chrono::steady_clock::now();
    gate.pass ([&] { gate.pass ([&] { closed = gate.close(); }); });
    EXPECT_TRUE (closed);
    EXPECT_LT (std::chrono::steady_clock::now() - began, CallGate::defaultLongestWait);
    EXPECT_FALSE (gate.isOpen());
}

TEST (CallGate, ClosingGivesUpOnACallThatOutlastsItsLimit)
{
    // The message thread may be stuck in a host call that waits for the closing thread.
    CallGate gate (100ms);
    std::atomic<bool> entered { false }, release { false };
    std::thread stuck ([&] {
        gate.pass ([&] {
            entered = true;
            waitFor (release, 60s);
        });
    });
    ASSERT_TRUE (eventually ([&] { return entered.load(); }));

    EXPECT_FALSE (gate.close());
    EXPECT_FALSE (gate.isOpen());
    release = true;
    stuck.join();
    EXPECT_FALSE (gate.pass ([] {}));
}
