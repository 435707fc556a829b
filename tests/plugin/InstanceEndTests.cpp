#include "cloud/support/Eventually.h"
#include "core/PictureFixtures.h"
#include "core/StateBlob.h"
#include "plugin/ProcessorTestSupport.h"
#include "support/HeapWalks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace varnolt;
using namespace varnolt::test;
using namespace std::chrono_literals;

namespace
{
/** A saved local-mode instance titled "Bass" with three small pictures: restoring it posts the
    tree's installation and two notifications, and asks for the later return of freed memory. */
const juce::MemoryBlock& savedSessionWithPictures()
{
    static const auto blob = [] {
        std::vector<StateBlob::PictureEntry> pictures;
        for (int i = 0; i < 3; ++i)
        {
            const auto jpeg = encodeJpeg (makePatternImage (30 + i, 20));
            pictures.push_back ({ "picture-" + juce::String (i), toBlock (jpeg) });
        }
        juce::MemoryBlock made;
        StateBlob::write (made, R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" localTrackTitle="Bass"/>)",
                          {}, pictures);
        return made;
    }();
    return blob;
}

void restore (VarnoltAudioProcessor& processor)
{
    const auto& blob = savedSessionWithPictures();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}
} // namespace

TEST (InstanceEnd, ReopeningTwoInstancesWalksTheHeapOnceOffTheRestoringThread)
{
    ProcessorFixture first, second;
    const HeapWalks walks;

    // The host restores both on a thread of its own.
    std::thread host ([&] {
        restore (*first);
        restore (*second);
        EXPECT_TRUE (walks.threads().empty()) << "walked while restoring";
    });
    const auto restoring = host.get_id();
    host.join();

    ASSERT_TRUE (eventually ([&] { return ! walks.threads().empty(); }));
    const auto walker = walks.threads().front();
    EXPECT_NE (walker, restoring);
    EXPECT_NE (walker, messageThreadId());

    // Both restores were one burst.
    std::this_thread::sleep_for (1s);
    EXPECT_EQ (walks.threads().size(), 1u);
}
