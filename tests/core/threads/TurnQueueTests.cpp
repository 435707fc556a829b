/*
 * Tests TurnQueue, which runs asked pieces one turn at a time. ask() starts a piece at once when
 * no turn is held and otherwise queues it; finished() ends the current turn and starts the next
 * queued piece. The cases cover a piece that finishes within its own start, and starts that throw,
 * with the next piece either already waiting or asked afterwards.
 */
#include "core/threads/TurnQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace varnolt;

TEST (TurnQueue, EachPieceStartsOnlyAfterTheOneBeforeItFinished)
{
    TurnQueue turns;
    std::vector<std::string> started;
    turns.ask ([&] { started.push_back ("first"); });
    turns.ask ([&] { started.push_back ("second"); });
    // The first piece holds the turn until finished() is called, so the second only waits.
    EXPECT_EQ (started, std::vector<std::string> { "first" });

    turns.finished();
    EXPECT_EQ (started, (std::vector<std::string> { "first", "second" }));
}

TEST (TurnQueue, APieceThatFinishesInsideItsStartLetsTheNextOneStart)
{
    TurnQueue turns;
    std::vector<std::string> started;
    turns.ask ([&] {
        started.push_back ("first");
        // Finishing inside its own start frees the turn, so the next ask starts its piece at once.
        turns.finished();
    });
    turns.ask ([&] { started.push_back ("second"); });
    EXPECT_EQ (started, (std::vector<std::string> { "first", "second" }));
}

TEST (TurnQueue, AStartThatThrowsEndsItsTurnAndTheNextPieceStarts)
{
    struct Case
    {
        const char* name;
        bool finishesBeforeThrowing;
        bool askedWhileTheFirstRuns;
    };
    const Case cases[] = {
        { "the next piece asked afterwards", false, false },
        { "the next piece already waiting", false, true },
        { "the throwing piece had said it finished", true, true },
    };
    for (const auto& c : cases)
    {
        TurnQueue turns;
        std::vector<std::string> started;
        const auto second = [&] { started.push_back ("second"); };
        const auto third = [&] { started.push_back ("third"); };

        if (c.askedWhileTheFirstRuns)
        {
            // The second piece waits behind the first one's turn, which the first one ends by throwing.
            turns.ask ([&] { started.push_back ("blocker"); });
            turns.ask ([&, c] {
                started.push_back ("first");
                // When this piece ends its turn before throwing, the second starts inside that
                // call; the throw must not also end the second's turn.
                if (c.finishesBeforeThrowing)
                    turns.finished();
                throw std::bad_alloc();
            });
            turns.ask (second);
            turns.ask (third);
            // finished() starts the throwing piece, and the throw must stay inside the queue
            // rather than reach this caller.
            EXPECT_NO_THROW (turns.finished()) << c.name;
            EXPECT_EQ (started, (std::vector<std::string> { "blocker", "first", "second" })) << c.name;
        }
        else
        {
            // A throwing start during ask() must not escape ask() either.
            EXPECT_NO_THROW (turns.ask ([&] {
                started.push_back ("first");
                throw std::runtime_error ("no start");
            })) << c.name;
            turns.ask (second);
            turns.ask (third);
            EXPECT_EQ (started, (std::vector<std::string> { "first", "second" })) << c.name;
        }

        // One turn at a time still: the third waits for the second.
        turns.finished();
        EXPECT_EQ (started.back(), "third") << c.name;
    }
}
