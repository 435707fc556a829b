#include "plugin/ProcessorTestSupport.h"
#include "support/ChangeListenerCalls.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
juce::File settingsFile() { return UserSettings::options().getDefaultFile(); }

int fileMode (const juce::File& file)
{
    struct stat info
    {};
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return (int) (info.st_mode & 0777);
}

std::unique_ptr<juce::PropertiesFile> readBack()
{
    return std::make_unique<juce::PropertiesFile> (UserSettings::options());
}
} // namespace

TEST (UserSettings, FirstRunWritesTheTwelveKeysPrivately)
{
    settingsFile().deleteFile();
    ProcessorFixture p;

    ASSERT_TRUE (settingsFile().existsAsFile());
    EXPECT_EQ (fileMode (settingsFile()), 0600);

    const auto file = readBack();
    const auto& values = file->getAllProperties();
    EXPECT_EQ (values.size(), 12);
    const std::pair<const char*, juce::String> expected[] = {
        { "platform", "linux" },
        { "versionNumber", "11" },
        { "versionText", "v1.0" },
        { "resize", "1" },
        { "resizeMaxDimensionLocal", "2268" },
        { "resizeMaxDimensionCloud", "1134" },
        { "localSave", "1" },
        { "localSaveFolder", UserSettings::defaultLocalSaveFolder() },
        { "invertVerticalZoomScroll", "0" },
        { "invertHorizontalZoomScroll", "0" },
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ (values[key], value) << key;
    EXPECT_TRUE (values["baseUrl"].startsWith ("https://"));
    EXPECT_TRUE (values["wsUrl"].startsWith ("wss://") && values["wsUrl"].endsWith ("/socket"));
    EXPECT_FALSE (values.containsKey ("userToken"));
}

TEST (UserSettings, UserValuesSurviveAndBuildValuesFollowTheBuild)
{
    {
        auto file = readBack();
        file->setValue ("resize", "0");
        file->setValue ("versionNumber", "3");
        file->setValue ("invertVerticalZoomScroll", "1");
        ASSERT_TRUE (file->save());
    }

    ProcessorFixture p;
    const auto file = readBack();
    EXPECT_EQ (file->getValue ("resize"), "0");
    EXPECT_EQ (file->getValue ("invertVerticalZoomScroll"), "1");
    EXPECT_EQ (file->getValue ("versionNumber"), "11");
    EXPECT_EQ (file->getValue ("localSave"), "1");
}

TEST (UserSettings, DelayedSaveKeepsTheFilePrivate)
{
    ProcessorFixture p;
    ::chmod (settingsFile().getFullPathName().toRawUTF8(), 0644);
    runOnMessageThread ([&] { p->getSettings().getUserSettings()->setValue ("localSave", "0"); });

    // The save happens 3 s after the change; wait for it without timing anything.
    for (int i = 0; i < 100 && readBack()->getValue ("localSave") != "0"; ++i)
        juce::Thread::sleep (100);

    // The new content can be seen before the save call has returned: let it finish.
    runOnMessageThread ([] {});
    EXPECT_EQ (readBack()->getValue ("localSave"), "0");
    EXPECT_EQ (fileMode (settingsFile()), 0600);
}

TEST (UserSettings, AnInstanceBuiltOnAHostsOwnThreadListensToTheFileOnTheMessageThread)
{
    const ChangeListenerCalls listenerCalls;
    std::unique_ptr<VarnoltAudioProcessor> processor;

    // A host builds the instance on a thread of its own while its message thread waits for it.
    runOnMessageThread ([&] {
        std::thread host ([&] { processor = std::make_unique<VarnoltAudioProcessor>(); });
        host.join();
    });
    flushMessageThread();

    auto* file = processor->getSettings().getUserSettings();
    ASSERT_NE (file, nullptr);
    int listenersOnTheFile = 0;
    for (const auto& call : listenerCalls.calls())
    {
        EXPECT_TRUE (call.onMessageThread) << (call.added ? "added" : "removed") << " off the message thread";
        if (call.broadcaster == file)
            listenersOnTheFile += call.added ? 1 : -1;
    }
    EXPECT_EQ (listenersOnTheFile, 1);

    // The listener starts the delayed save: a change made on the host's thread reaches the disk.
    std::thread host ([&] { processor->getSettings().getUserSettings()->setValue ("localSave", "0"); });
    host.join();
    for (int i = 0; i < 100 && readBack()->getValue ("localSave") != "0"; ++i)
        juce::Thread::sleep (100);
    EXPECT_EQ (readBack()->getValue ("localSave"), "0");

    runOnMessageThread ([&] { processor.reset(); });
}

TEST (UserSettings, TheDefaultPictureFolderIsWrittenWhileTheFileCannotBeReopened)
{
    ProcessorFixture p;
    const auto expectedRoot = UserSettings::defaultLocalSaveFolder();
    std::atomic<bool> stop { false };
    std::atomic<int> wrongRoots { 0 };

    // Picture threads ask for the folder while the message thread reopens the settings file, as
    // it does when another instance changed it.
    std::vector<std::thread> pictureThreads;
    for (int t = 0; t < 3; ++t)
        pictureThreads.emplace_back ([&] {
            while (! stop)
                if (! p->getLocalSaveFolder (false).startsWith (expectedRoot + "/"))
                    ++wrongRoots;
        });

    for (int round = 0; round < 200; ++round)
        runOnMessageThread ([&] {
            p->getSettings().closeFiles();
            settingsFile().deleteFile();
        });
    stop = true;
    for (auto& thread : pictureThreads)
        thread.join();

    EXPECT_EQ (wrongRoots.load(), 0);
    // In one piece on the message thread: a late report of the test's own deletions reopens the
    // file there, and a file deleted under it rightly reads empty until the folder is asked for.
    runOnMessageThread ([&] {
        EXPECT_TRUE (p->getLocalSaveFolder (false).startsWith (expectedRoot + "/"));
        EXPECT_EQ (p->getSettings().readValue ("localSaveFolder"), expectedRoot);
    });
}

TEST (UserSettings, SizeLimitsReadTheLeadingNumberOrFallBackToTheDefault)
{
    struct Case
    {
        const char* stored;
        int defaultValue;
        int expected;
    };
    const Case cases[] = {
        { "1500", 2268, 1500 },
        { "  800", 1134, 800 },
        { "+640", 1134, 640 },
        { "1500px", 2268, 1500 },
        { "12.7", 1134, 12 },
        // An explicit zero or negative limit is the user's "do not scale", kept as it was.
        { "0", 2268, 0 },
        { "-5", 2268, -5 },
        // No number in front: the page shows the default there, and so does the plug-in.
        { "", 2268, 2268 },
        { "", 1134, 1134 },
        { "   ", 1134, 1134 },
        { "abc", 2268, 2268 },
        { "-", 1134, 1134 },
        { "px1500", 2268, 2268 },
        { "NaN", 1134, 1134 },
        // Beyond int the limit is the largest int, never an overflowed value.
        { "99999999999999999999999", 1134, std::numeric_limits<int>::max() },
        { "2147483648", 1134, std::numeric_limits<int>::max() },
    };
    for (const auto& c : cases)
        EXPECT_EQ (UserSettings::maxDimensionOrDefault (c.stored, c.defaultValue), c.expected) << '"' << c.stored << '"';
}
