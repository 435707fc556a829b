/*
 * Drives PageHealth through scripted timelines and checks the step next() returns at each moment.
 * Each moment first passes its optional probe answer to answered() and then calls next() with an
 * absolute time, so answers always arrive before the step for that moment is asked for. Every case
 * runs twice: once from zero and once starting just before the 32-bit millisecond counter wraps,
 * so the timing rules must hold across the wrap.
 */
#include "editor/PageWatchdog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using varnolt::PageHealth;
using Step = PageHealth::Step;

/** One moment of a run: the time, the answer to the outstanding probe given first (if any), and
    the step expected then. */
struct Moment
{
    juce::uint32 atMs;
    enum class Answer
    {
        none,
        ok,
        failed
    } answer;
    Step expected;
};

// Turns a step into text so a failed expectation prints a readable name instead of a raw enum
// value; "?" covers any value outside the four listed.
std::string nameOf (Step step)
{
    switch (step)
    {
        case Step::wait: return "wait";
        case Step::probe: return "probe";
        case Step::reload: return "reload";
        case Step::stop: return "stop";
    }
    return "?";
}

void run (const char* name, juce::uint32 startMs, const std::vector<Moment>& moments)
{
    PageHealth health;
    // Times are unsigned and wrap, so a run starting at 0xffffffff - 1000 with atMs = 2000 passes
    // 999 to next().
    for (size_t i = 0; i < moments.size(); ++i)
    {
        const auto& m = moments[i];
        if (m.answer != Moment::Answer::none)
            health.answered (m.answer == Moment::Answer::ok);
        // The case name and moment index are streamed into the failure message so a mismatch can
        // be traced to its row.
        EXPECT_EQ (nameOf (health.next (startMs + m.atMs)), nameOf (m.expected)) << name << ", moment " << i;
    }
}

using A = Moment::Answer;
// Case times are written in PageHealth's own constants, so the cases keep their meaning if those
// values change.
constexpr auto interval = PageHealth::probeIntervalMs;
constexpr auto grace = PageHealth::graceAfterReloadMs;
constexpr auto unanswered = PageHealth::unansweredLimitMs;

TEST (PageHealth, ReloadsOnlyAfterRepeatedFailuresAndStopsWhenNothingAnswers)
{
    struct Case
    {
        const char* name;
        std::vector<Moment> moments;
    };
    // The "stays dead" case uses 1 ms steps: it expects a new probe right after a failed answer,
    // without waiting a full interval, and a second reload once grace has passed.
    const std::vector<Case> cases {
        { "a live page is only probed",
          { { 0, A::none, Step::probe }, { interval, A::ok, Step::probe }, { 2 * interval, A::ok, Step::probe } } },
        { "one failure is not enough; a success forgets it",
          { { 0, A::none, Step::probe }, { interval, A::failed, Step::probe }, { 2 * interval, A::ok, Step::probe }, { 3 * interval, A::failed, Step::probe }, { 4 * interval, A::ok, Step::probe } } },
        { "two failures in a row reload, then it waits for the new page before probing",
          { { 0, A::none, Step::probe }, { interval, A::failed, Step::probe }, { 2 * interval, A::failed, Step::reload }, { 2 * interval + grace - 1, A::none, Step::wait }, { 2 * interval + grace, A::none, Step::probe }, { 3 * interval + grace, A::ok, Step::probe } } },
        { "a page that stays dead is reloaded again",
          { { 0, A::none, Step::probe }, { 1, A::failed, Step::probe }, { 2, A::failed, Step::reload }, { 2 + grace, A::none, Step::probe }, { 3 + grace, A::failed, Step::probe }, { 4 + grace, A::failed, Step::reload } } },
        { "no second probe while one is outstanding",
          { { 0, A::none, Step::probe }, { interval, A::none, Step::wait }, { unanswered - 1, A::none, Step::wait } } },
        { "a helper that never answers ends the probing for good",
          { { 0, A::none, Step::probe }, { unanswered, A::none, Step::stop }, { unanswered + interval, A::ok, Step::stop } } },
    };

    for (const auto& c : cases)
    {
        run (c.name, 0, c.moments);
        // The millisecond counter wraps after 49.7 days; the rules must not change across it.
        run (c.name, 0xffffffffu - 1000u, c.moments);
    }
}

// An answer with no probe outstanding is ignored: two unprompted failures would otherwise meet the
// two-in-a-row reload rule, yet the first next() still only probes, and a stray success does not
// change the next step either.
TEST (PageHealth, AnAnswerWithoutAProbeChangesNothing)
{
    PageHealth health;
    health.answered (false);
    health.answered (false);
    EXPECT_EQ (health.next (0), Step::probe);
    health.answered (true);
    EXPECT_EQ (health.next (interval), Step::probe);
}
} // namespace
