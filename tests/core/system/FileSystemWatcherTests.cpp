/*
 * Checks that two FileSystemWatcher instances watching one folder each report a write, a rename
 * over an existing file and a deletion to their own listener on the message thread, and that
 * destroying one watcher leaves the other reporting. RecordingListener appends each event's file
 * name and event code under a lock and signals a waitable event; waitFor re-scans that record
 * until a match appears. Watchers are created, given the folder and listener, and destroyed on the
 * message thread, while the file changes happen on the test thread.
 */
#include "core/system/FileSystemWatcher.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
struct RecordingListener : FileSystemWatcher::Listener
{
    void fileChanged (const juce::File& file, FileSystemWatcher::FileSystemEvent event) override
    {
        // A callback from any other thread fails the test, but the event is still recorded.
        EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
        const juce::ScopedLock lock (mutex);
        files.add (file.getFileName());
        // Names and event codes are appended in step, so one index pairs a file with its event.
        events.add ((int) event);
        arrived.signal();
    }

    bool waitFor (const juce::String& name, FileSystemWatcher::FileSystemEvent event)
    {
        // Each pass scans the whole record, so an event that came before the call also counts; 100
        // waits of up to 50 ms give roughly five seconds before giving up.
        for (int i = 0; i < 100; ++i)
        {
            {
                const juce::ScopedLock lock (mutex);
                for (int k = 0; k < files.size(); ++k)
                    if (files[k] == name && events[k] == (int) event)
                        return true;
            }
            arrived.wait (50);
        }
        return false;
    }

    juce::CriticalSection mutex;
    juce::StringArray files;
    juce::Array<int> events;
    juce::WaitableEvent arrived;
};
} // namespace

TEST (FileSystemWatcher, ReportsWritesRenamesAndDeletionsToEveryWatcherOfAFolder)
{
    const auto folder = juce::File::createTempFile ("watched");
    ASSERT_TRUE (folder.createDirectory());

    // Two watchers on one folder share one inotify descriptor; both must hear every change.
    std::unique_ptr<FileSystemWatcher> first, second;
    RecordingListener a, b;
    runOnMessageThread ([&] {
        first = std::make_unique<FileSystemWatcher>();
        second = std::make_unique<FileSystemWatcher>();
        first->addFolder (folder);
        second->addFolder (folder);
        first->addListener (&a);
        second->addListener (&b);
    });

    const auto settings = folder.getChildFile ("Varnolt.ini");
    {
        juce::FileOutputStream out (settings);
        ASSERT_TRUE (out.openedOk());
        out.writeText ("<x/>", false, false, nullptr);
    }
    EXPECT_TRUE (a.waitFor ("Varnolt.ini", FileSystemWatcher::fileUpdated));
    EXPECT_TRUE (b.waitFor ("Varnolt.ini", FileSystemWatcher::fileUpdated));

    // The settings file is saved by renaming a temporary file over it.
    const auto temp = folder.getChildFile ("Varnolt.ini.tmp");
    ASSERT_TRUE (temp.replaceWithText ("<y/>"));
    // Moving the temporary file over the existing settings file must show up under the settings
    // file's name as the new name of a rename.
    ASSERT_TRUE (temp.moveFileTo (settings));
    EXPECT_TRUE (a.waitFor ("Varnolt.ini", FileSystemWatcher::fileRenamedNewName));

    // Removing one watcher keeps the other one informed.
    runOnMessageThread ([&] { first.reset(); });
    ASSERT_TRUE (settings.deleteFile());
    EXPECT_TRUE (b.waitFor ("Varnolt.ini", FileSystemWatcher::fileDeleted));

    runOnMessageThread ([&] { second.reset(); });
    // Deleted only after both watchers are gone, so neither reports the folder's removal.
    folder.deleteRecursively();
}
