#pragma once

#include <juce_events/juce_events.h>
#include <memory>

namespace varnolt
{
/** Watches folders and reports changes of their entries on the message thread.

    All watchers of a process share one inotify instance and one thread, so that many plug-in
    instances in one host stay well below the per-user limit of inotify instances. */
class FileSystemWatcher : private juce::AsyncUpdater
{
public:
    enum FileSystemEvent
    {
        fileCreated,
        fileDeleted,
        fileUpdated,
        fileRenamedOldName,
        fileRenamedNewName
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged (const juce::File&) {}
        virtual void fileChanged (const juce::File&, FileSystemEvent) {}
    };

    FileSystemWatcher();
    ~FileSystemWatcher() override;

    void addFolder (const juce::File& folder);
    void removeFolder (const juce::File& folder);
    void removeAllFolders();

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Called by the shared inotify thread; queues the event for the message thread. */
    void eventArrived (const juce::File& folder, const juce::File& file, FileSystemEvent event);

    class Hub;

private:
    void handleAsyncUpdate() override;

    struct Pending
    {
        juce::File folder, file;
        FileSystemEvent event;
    };

    juce::SharedResourcePointer<Hub> hub;
    juce::CriticalSection pendingLock;
    juce::Array<juce::File> watchedFolders;
    std::vector<Pending> pending;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE (FileSystemWatcher)
};
} // namespace varnolt
