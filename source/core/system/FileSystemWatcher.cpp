/*
 * Folder watching runs through one process-wide Hub, shared by every FileSystemWatcher through
 * SharedResourcePointer. The Hub owns an inotify descriptor, an eventfd that wakes its thread, and
 * a thread that polls both. Each inotify watch descriptor maps to its folder and to the watchers
 * that asked for it. The thread turns each event into one FileSystemEvent and, under watchLock,
 * hands it to each watcher of that folder. eventArrived queues it under pendingLock and posts at
 * most one report per batch to the message thread, through the gate. report then tells a copy of
 * the listener list.
 */
#include "core/system/FileSystemWatcher.h"

#if JUCE_LINUX || JUCE_BSD
 #include <poll.h>
 #include <sys/eventfd.h>
 #include <sys/inotify.h>
 #include <unistd.h>
#else
 #error "FileSystemWatcher has only an inotify back end"
#endif

#include <map>
#include <optional>
#include <thread>

namespace varnolt
{
class FileSystemWatcher::Hub
{
public:
    Hub()
        : inotifyFd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC)),
          wakeFd (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
        // When either descriptor fails, no thread is started, so no event is ever read.
        if (inotifyFd >= 0 && wakeFd >= 0)
        {
            try
            {
                thread = std::thread ([this] { run(); });
            }
            catch (...)
            {
                // No thread to be had (a host short of address space): the instance works on
                // without hearing of changes that other instances make to the settings.
            }
        }
    }

    ~Hub()
    {
        if (thread.joinable())
        {
            // Writing to the eventfd makes wakeFd readable, which makes run return. The
            // descriptors are closed only after the join, so the thread never polls a closed
            // descriptor.
            const uint64_t one = 1;
            [[maybe_unused]] auto written = ::write (wakeFd, &one, sizeof (one));
            thread.join();
        }
        if (inotifyFd >= 0) ::close (inotifyFd);
        if (wakeFd >= 0) ::close (wakeFd);
    }

    void add (FileSystemWatcher* watcher, const juce::File& folder)
    {
        if (inotifyFd < 0)
            return;

        const juce::ScopedLock lock (watchLock);
        const auto wd = inotify_add_watch (inotifyFd, folder.getFullPathName().toRawUTF8(),
                                           IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM
                                               | IN_MOVED_TO | IN_ONLYDIR);
        if (wd < 0)
            return;

        // One inotify instance gives one descriptor per folder, whoever asks for it.
        auto& watch = watches[wd];
        watch.folder = folder;
        watch.watchers.push_back (watcher);
    }

    void remove (FileSystemWatcher* watcher, const juce::File& folder)
    {
        const juce::ScopedLock lock (watchLock);
        // The map is keyed by descriptor, so the search is by folder. The inotify watch is dropped
        // only when its last watcher leaves.
        for (auto it = watches.begin(); it != watches.end(); ++it)
        {
            if (it->second.folder != folder)
                continue;

            auto& list = it->second.watchers;
            if (auto found = std::find (list.begin(), list.end(), watcher); found != list.end())
                list.erase (found);

            if (list.empty())
            {
                inotify_rm_watch (inotifyFd, it->first);
                watches.erase (it);
            }
            return;
        }
    }

private:
    struct Watch
    {
        juce::File folder;
        std::vector<FileSystemWatcher*> watchers;
    };

    void run()
    {
        alignas (inotify_event) char buffer[16384];

        for (;;)
        {
            pollfd fds[2] = { { inotifyFd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
            // A timeout of -1 waits without limit; an interruption retries, and any other error
            // ends the thread.
            if (::poll (fds, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            // The wake is checked before inotify is read, so events still queued when destruction
            // begins are dropped.
            if (fds[1].revents != 0)
                return;

            // The non-blocking read returns -1 once the queue is empty, so every queued event is
            // drained before the next poll.
            for (;;)
            {
                const auto length = ::read (inotifyFd, buffer, sizeof (buffer));
                if (length <= 0)
                    break;

                for (ssize_t offset = 0; offset < length;)
                {
                    const auto* event = reinterpret_cast<const inotify_event*> (buffer + offset);
                    dispatch (*event);
                    // Each record is the fixed header plus len bytes of padded name; with the
                    // 16-byte header and len 16, the next record starts 32 bytes on.
                    offset += (ssize_t) sizeof (inotify_event) + (ssize_t) event->len;
                }
            }
        }
    }

    static std::optional<FileSystemEvent> kindOf (uint32_t mask)
    {
        // The order of the tests picks one kind per mask; a mask with none of these bits, such as
        // IN_IGNORED, is dropped.
        if (mask & IN_CREATE) return fileCreated;
        if (mask & IN_DELETE) return fileDeleted;
        if (mask & IN_CLOSE_WRITE) return fileUpdated;
        if (mask & IN_MOVED_FROM) return fileRenamedOldName;
        if (mask & IN_MOVED_TO) return fileRenamedNewName;
        return std::nullopt;
    }

    void dispatch (const inotify_event& event)
    {
        const auto kind = kindOf (event.mask);
        if (! kind)
            return;

        // The lock is held across the calls, so remove cannot take a watcher out of the list while
        // it is being called.
        const juce::ScopedLock lock (watchLock);
        const auto found = watches.find (event.wd);
        if (found == watches.end())
            return;

        const auto& folder = found->second.folder;
        // A length of 0 means the event concerns the watched folder itself.
        const auto file = event.len > 0 ? folder.getChildFile (juce::String::fromUTF8 (event.name)) : folder;
        for (auto* watcher : found->second.watchers)
            watcher->eventArrived (folder, file, *kind);
    }

    const int inotifyFd;
    const int wakeFd;
    juce::CriticalSection watchLock;
    std::map<int, Watch> watches;
    std::thread thread;
};

FileSystemWatcher::FileSystemWatcher() = default;

FileSystemWatcher::~FileSystemWatcher()
{
    // The folders are removed first: once remove has taken watchLock, the hub thread no longer
    // calls eventArrived on this object. Closing the gate then stops the reports already posted.
    removeAllFolders();
    stopReporting();
}

void FileSystemWatcher::stopReporting()
{
    gate->close();
}

void FileSystemWatcher::addFolder (const juce::File& folder)
{
    {
        const juce::ScopedLock lock (pendingLock);
        if (watchedFolders.contains (folder))
            return;
        watchedFolders.add (folder);
    }
    hub->add (this, folder);
}

void FileSystemWatcher::removeFolder (const juce::File& folder)
{
    {
        const juce::ScopedLock lock (pendingLock);
        if (! watchedFolders.contains (folder))
            return;
        watchedFolders.removeFirstMatchingValue (folder);
    }
    hub->remove (this, folder);
}

void FileSystemWatcher::removeAllFolders()
{
    juce::Array<juce::File> folders;
    {
        const juce::ScopedLock lock (pendingLock);
        folders.swapWith (watchedFolders);
    }
    for (const auto& folder : folders)
        hub->remove (this, folder);
}

void FileSystemWatcher::addListener (Listener* listener)
{
    const juce::ScopedLock lock (listenersLock);
    listeners.addIfNotAlreadyThere (listener);
}

void FileSystemWatcher::removeListener (Listener* listener)
{
    const juce::ScopedLock lock (listenersLock);
    listeners.removeFirstMatchingValue (listener);
}

void FileSystemWatcher::eventArrived (const juce::File& folder, const juce::File& file, FileSystemEvent event)
{
    const juce::ScopedLock lock (pendingLock);
    pending.push_back ({ folder, file, event });
    // Only the first event since the last report posts one; later events join its batch. A failed
    // post leaves the flag false, so the next event tries again.
    if (reportOnItsWay)
        return;
    // The gate is captured as a shared_ptr, so it outlives the watcher; pass runs report only
    // while the gate is open.
    reportOnItsWay = juce::MessageManager::callAsync ([this, gate = gate] { gate->pass ([this] { report(); }); });
}

void FileSystemWatcher::report()
{
    std::vector<Pending> events;
    {
        const juce::ScopedLock lock (pendingLock);
        // The flag is cleared under the same lock as the swap, so an event arriving after the swap
        // posts a new report.
        events.swap (pending);
        reportOnItsWay = false;
    }

    juce::Array<Listener*> toTell;
    {
        const juce::ScopedLock lock (listenersLock);
        toTell = listeners;
    }

    juce::Array<juce::File> changedFolders;
    // Two events in one folder give two fileChanged calls, then one folderChanged for that folder.
    for (const auto& e : events)
    {
        for (auto* listener : toTell)
            listener->fileChanged (e.file, e.event);
        changedFolders.addIfNotAlreadyThere (e.folder);
    }
    for (const auto& folder : changedFolders)
        for (auto* listener : toTell)
            listener->folderChanged (folder);
}
} // namespace varnolt
