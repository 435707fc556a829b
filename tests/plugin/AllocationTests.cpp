#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

// Counts heap allocations made by the current thread while counting is on; the whole test binary
// allocates through these.
namespace
{
thread_local bool countingAllocations = false;
thread_local long allocationsSeen = 0;

void* allocate (std::size_t size)
{
    if (countingAllocations)
        ++allocationsSeen;
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

TEST (AudioThread, ProcessBlockAllocatesNothing)
{
    varnolt::test::ProcessorFixture p;
    p->prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    buffer.clear();
    juce::MidiBuffer midi;

    // The counter itself must see allocations, or a zero below would prove nothing.
    countingAllocations = true;
    delete new int (1);
    countingAllocations = false;
    ASSERT_EQ (allocationsSeen, 1);
    allocationsSeen = 0;

    countingAllocations = true;
    for (int block = 0; block < 10000; ++block)
        p->processBlock (buffer, midi);
    countingAllocations = false;

    EXPECT_EQ (allocationsSeen, 0);
}
