/*
 * Checks that the audio callback, and the release of a parsed JSON document through BoundedJson,
 * make no heap allocation on the calling thread. Each check reads the per-thread allocation
 * counter around the work alone, and first shows that the counter does see a known allocation, so
 * that a zero means something.
 */
#include "support/AllocationControl.h"
#include "plugin/ProcessorTestSupport.h"

#include "core/state/BoundedJson.h"

#include <gtest/gtest.h>

#include <optional>

using namespace varnolt::test;

TEST (AudioThread, ProcessBlockAllocatesNothing)
{
    varnolt::test::ProcessorFixture p;
    p->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    // The counter itself must see allocations, or a zero below would prove nothing.
    allocations::resetCountOnThisThread();
    allocations::countOnThisThread (true);
    ::operator delete (::operator new (sizeof (int)));
    allocations::countOnThisThread (false);
    ASSERT_EQ (allocations::countedOnThisThread(), 1);
    allocations::resetCountOnThisThread();

    allocations::countOnThisThread (true);
    // Ten thousand silent blocks of the prepared size: one allocation on any call of processBlock
    // leaves a nonzero count.
    for (int block = 0; block < 10000; ++block)
        p->processBlock (buffer, midi);
    allocations::countOnThisThread (false);

    EXPECT_EQ (allocations::countedOnThisThread(), 0);
}

TEST (BoundedJson, ADocumentIsReleasedWithoutAllocating)
{
    const auto document = [] {
        return nlohmann::json::parse (R"({"a":{"b":[1,2,{"c":"text"}],"d":{}},"e":[[],[3]],"f":"g"})");
    };
    // Starts from zero and counts only what work allocates on this thread.
    const auto allocationsOf = [] (auto&& work) {
        allocations::resetCountOnThisThread();
        allocations::countOnThisThread (true);
        work();
        allocations::countOnThisThread (false);
        return allocations::countedOnThisThread();
    };

    // The library itself allocates as it takes such a document apart, or this would prove nothing.
    auto taken = document();
    EXPECT_GT (allocationsOf ([&] { taken = nullptr; }), 0);

    auto released = document();
    // Passed through release before being set to null, the same document must cost no allocation
    // at all and still end null.
    EXPECT_EQ (allocationsOf ([&] { varnolt::BoundedJson::release (released); released = nullptr; }), 0);
    EXPECT_TRUE (released.is_null());

    std::optional<varnolt::BoundedJson::Document> held (std::in_place, document());
    EXPECT_EQ (allocationsOf ([&] { held.reset(); }), 0);
}
