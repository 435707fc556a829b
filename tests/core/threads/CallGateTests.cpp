#include "support/Eventually.h"
#include "core/threads/CallGate.h"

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

    std::thread ([&] { gate.close(); }).join();
    EXPECT_FALSE (gate.isOpen());
    EXPECT_FALSE (gate.pass ([&] { ++ran; }));
    gate.close();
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
    gate.close();
    const bool stillInside = inside;
    closeReturned = true;
    caller.join();
    EXPECT_FALSE (stillInside);
}

TEST (CallGate, ACallThatClosesItsOwnGateDoesNotWaitForItself)
{
    CallGate gate;
    bool closed = false;
    gate.pass ([&] {
        gate.pass ([&] {
            gate.close();
            closed = true;
        });
    });
    EXPECT_TRUE (closed);
    EXPECT_FALSE (gate.isOpen());
}

TEST (CallGate, KnowsWhetherThisThreadRunsInsideAPiece)
{
    // What the check before a call into the host relies on: every gate counts, nested or not,
    // and only on the thread that runs the piece.
    CallGate outer, inner;
    std::atomic<bool> entered { false }, release { false };
    bool insideOuter = false, insideInner = false, insideAfterInner = false;
    std::atomic<bool> seenFromAnotherThread { true };

    std::thread piece ([&] {
        outer.pass ([&] {
            insideOuter = CallGate::isInsideAPiece();
            inner.pass ([&] { insideInner = CallGate::isInsideAPiece(); });
            insideAfterInner = CallGate::isInsideAPiece();
            entered = true;
            waitFor (release, 10s);
        });
    });
    ASSERT_TRUE (eventually ([&] { return entered.load(); }));
    seenFromAnotherThread = CallGate::isInsideAPiece();
    release = true;
    piece.join();

    EXPECT_TRUE (insideOuter);
    EXPECT_TRUE (insideInner);
    EXPECT_TRUE (insideAfterInner);
    EXPECT_FALSE (seenFromAnotherThread);
    EXPECT_FALSE (CallGate::isInsideAPiece());
    // A closed gate runs nothing, so its refusal leaves nothing behind either.
    outer.close();
    outer.pass ([] {});
    EXPECT_FALSE (CallGate::isInsideAPiece());
}

TEST (CallGate, DebugBuildsStopAPieceThatIsAboutToCallTheHost)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the check is made in debug builds only";
#else
    // Its own process, started anew: this one runs a message loop on another thread.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    CallGate::expectOutsideEveryPiece();
    CallGate gate;
    EXPECT_DEATH (gate.pass ([] { CallGate::expectOutsideEveryPiece(); }), "calls the host");
#endif
}
