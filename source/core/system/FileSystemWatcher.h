#pragma once

#include "core/threads/CallGate.h"

#include <juce_events/juce_events.h>
#include <memory>

namespace varnolt
{
/** Watches folders and reports changes of their entries on the message thread.

    All watchers of a process share one inotify instance and one thread, so that many plug-in
    instances in one host stay well below the per-user limit of inotify instances. A watcher may be
    destroyed on any thread; its owner calls stopReporting() before the listeners go. */
class FileSystemWatcher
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

    /** Its calls are pieces of CallGate's: they never call the host nor wait for another thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void folderChanged (const juce::File&) {}
        virtual void fileChanged (const juce::File&, FileSystemEvent) {}
    };

    FileSystemWatcher();
    ~FileSystemWatcher();

    void addFolder (const juce::File& folder);
    void removeFolder (const juce::File& folder);
    void removeAllFolders();

    /** Any thread. */
    void addListener (Listener* listener);
    /** Any thread; a report that is running may still reach the listener, none after
        stopReporting(). */
    void removeListener (Listener* listener);

    /** From now on no report reaches a listener, nor is one reaching them right now (see
        CallGate). Any thread. */
    void stopReporting();

    /** Called by the shared inotify thread; queues the event for the message thread. */
    void eventArrived (const juce::File& folder, const juce::File& file, FileSystemEvent event);

    class Hub;

private:
    /** Message thread: hands the pending events to the listeners. */
    void report();

    struct Pending
    {
        juce::File folder, file;
        FileSystemEvent event;
    };

    juce::SharedResourcePointer<Hub> hub;
    juce::CriticalSection pendingLock;
    juce::Array<juce::File> watchedFolders;
    std::vector<Pending> pending;
    bool reportOnItsWay = false;
    // Its owner adds itself on whatever thread builds it, while reports may run; a report calls
    // a copy, so that no lock is held while listeners run.
    juce::CriticalSection listenersLock;
    juce::Array<Listener*> listeners;
    // Shared with the posted reports, which pass it to reach this object.
    std::shared_ptr<CallGate> gate = std::make_shared<CallGate>();

    JUCE_DECLARE_NON_COPYABLE (FileSystemWatcher)
};
} // namespace varnolt
