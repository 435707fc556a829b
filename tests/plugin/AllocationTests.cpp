#include "AllocationControl.h"
#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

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
    for (int block = 0; block < 10000; ++block)
        p->processBlock (buffer, midi);
    allocations::countOnThisThread (false);

    EXPECT_EQ (allocations::countedOnThisThread(), 0);
}
