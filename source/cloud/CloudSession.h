#pragma once

#include "cloud/CloudEdit.h"
#include "cloud/CloudInstance.h"
#include "cloud/HttpRequest.h"
#include "core/pictures/CloudPictures.h"
#include "core/state/InstanceEvents.h"
#include "core/state/InstanceStateTree.h"
#include "core/threads/MessageThreadTimer.h"
#include "core/state/Mode.h"
#include "core/threads/OnDemandThreadPool.h"
#include "core/threads/TurnQueue.h"
#include "core/state/UserSettings.h"

#include <juce_events/juce_events.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace varnolt
{
/** The instance's client of the maker's service: the status, user and projects documents, the
    shared request template, the two job pools, the sync timer, sign-in, the mode switch, the cloud
    selection, edits, downloads and pictures pushed through the service channel.

    One lock, lent by the owner, guards the documents, the request template and the picture maps
    behind CloudPictures; it is held only for reads and writes, never across a request, a
    notification or a wait. Jobs of both pools reach the session by plain reference: the owner
    calls stop() (or destroys the session) before anything they use goes away. */
class CloudSession final
{
public:
    /** Builds the documents and the request template; starts nothing. */
    CloudSession (juce::CriticalSection& documentLock, CloudPictures& pictures, InstanceEvents& events,
                  InstanceStateTree& state, UserSettingsFile& settings, CloudInstance& instance);
    /** Stops the timer and every job first (stop()). */
    ~CloudSession();

    /** The status document's fixed starting text. */
    static const char* const initialStatusText;

    //==============================================================================
    /** Stops the sync timer for good (waiting for a tick that runs on the message thread), tells
        every job of both pools to stop at once and waits until none is left, queued or running. No
        time limit for the jobs: a thread is never stopped by force, which would end the host. Any
        thread but a job of the pools. */
    void stop();

    /** The one-thread pool of the sync jobs and edits. */
    OnDemandThreadPool& getJobsPool() noexcept { return jobsPool; }
    /** The two-thread pool of picture downloads. */
    OnDemandThreadPool& getPicturesPool() noexcept { return picturesPool; }

    //==============================================================================
    // Documents: copies and single writes, each under the document lock. Any thread.

    /** The whole status document, {"status": {...}}. */
    nlohmann::json statusCopy() const;
    /** The user document: the answer to "/me", {} when signed out, null before any sign-in. */
    nlohmann::json userCopy() const;
    /** The projects document: null until the first sync or restore. */
    nlohmann::json projectsCopy() const;
    /** The request template with its current "Content-Type" and "Authorization". */
    HttpRequest requestTemplateCopy() const;

    /** Sets one key of the status document (the endpoint's "localLanConnected", for instance). */
    void setStatusValue (const char* key, nlohmann::json value);
    /** Replaces the projects document as it is, without notifying anybody. */
    void replaceProjects (nlohmann::json document);
    /** Runs read with the projects document under the document lock (the saved state's writer). */
    void readProjects (const std::function<void (const nlohmann::json&)>& read) const;
    /** Runs change on the projects document under the document lock (the saved state's reader);
        what change throws passes through with the document as change left it. */
    void changeProjects (const std::function<void (nlohmann::json&)>& change);

    //==============================================================================
    // Mode: what the sync timer and the local endpoint follow. Read without a lock.

    /** The mode as stored, any integer the page sent included. Any thread. */
    int modeValue() const noexcept { return mode.load(); }
    /** Whether the stored mode is m. Any thread. */
    bool isInMode (Mode m) const noexcept { return mode.load() == toValue (m); }
    /** Takes a mode without the switch's effects (construction, a restored state). Any thread. */
    void adoptMode (Mode m) noexcept { mode = toValue (m); }
    /** Whether the user may switch modes now. Message thread. */
    bool canChangeMode();
    /** Switches between cloud (1) and local (2) mode; any integer is taken as it is. Message thread. */
    void setMode (int newMode);

    //==============================================================================
    // Sync timer and settings watcher

    /** Chooses the sync timer's base interval and restarts it with a fresh jitter when needed. Any
        thread: off the message thread it posts itself there. */
    void rescheduleTimer (bool force);
    /** One tick: restarts the timer and, unless the host plays, queues the account jobs and, in
        cloud mode, a projects sync. Message thread. */
    void timerCallback();
    /** The base interval chosen last, in ms; 0 before the first reschedule. Any thread. */
    int currentSyncInterval() const noexcept { return syncInterval.load(); }
    /** The timer's running period in ms, 0 when stopped. Message thread. */
    int getSyncTimerInterval() const { return syncTimer.getInterval(); }
    /** Whether the sync timer runs. Message thread. */
    bool isSyncTimerRunning() const { return syncTimer.isRunning(); }
    /** The settings file changed on disk: a token another instance stored or cleared is synced.
        Message thread. */
    void settingsFileChanged();

    //==============================================================================
    // Sign-in

    /** At construction: a stored token signs in, else the template's "Authorization" is empty. */
    void signInWithStoredToken();
    /** Stores the sign-in token and confirms it with the service. Message thread (or the owner's
        constructor). */
    void setUserToken (const juce::String& token);
    /** Queues a user sync with the token. Any thread. */
    void startUserSync (const juce::String& token);
    /** Signs out and clears the stored token. Message thread. */
    void logout();
    /** Empties the user properties of the given tree. Message thread for the live tree. */
    void clearUserStateProperties (juce::ValueTree tree);
    /** Forgets the signed-in user (the stored token stays). Any thread; never with the document
        lock held off the message thread. */
    void resetUser();
    /** Whether the held cloud selection belongs to another account than the signed-in one. Any
        thread; never with the document lock held off the message thread. */
    void updateSelectedAccount();

    //==============================================================================
    // Projects, selection and edits

    /** Queues a projects sync on the job pool. Any thread. */
    void startProjectsSync();
    /** Adopts a projects document from a sync. Message thread. */
    void setProjects (nlohmann::json document);

    /** The project's version with the greatest "inserted_at". Throws the JSON library's type
        error for an "inserted_at" that is not text. Any thread. */
    std::optional<juce::String> latestVersionId (const juce::String& projectId);
    /** Selects a cloud track and brings the pictures in step. Message thread. */
    void selectTrack (const juce::String& trackId);
    /** Selects a project with its latest version and no track. Message thread. */
    void selectProject (const juce::String& projectId);

    /** Called on the message thread with an edit's result once it is known. */
    using EditDone = std::function<void (bool result)>;

    // The edits on the service. Message thread; each returns at once. An edit takes its turn after
    // the edits asked before it have finished, so that it sees what they changed; then it checks
    // its guards and reads the selection (a refused edit is done at once), its request runs on the
    // jobs pool, and on the message thread its answer is applied, the page is told and whenDone is
    // called. A new project or track is selected unless the selection or the mode changed while
    // the edit waited: what the user or the host chose meanwhile stands. After stop(), an edit
    // that was waiting is never done.

    /** A new project; false when refused or failed. */
    void createProject (const juce::String& title, EditDone whenDone);
    /** A new track in the selected version; false when refused or failed. */
    void createTrack (const juce::String& title, EditDone whenDone);
    /** A picture's description in the selected track; empty text sends nothing. */
    void updateCloudPictureDescription (const juce::String& pictureId, const juce::String& description, EditDone whenDone);

    /** How long the requests of the edits that start from now on may run, from their start
        (CloudEdit::defaultTimeLimit unless changed; tests and benchmarks shorten it). Message thread. */
    void setEditTimeLimit (std::chrono::milliseconds limit) noexcept { editTimeLimit = limit; }

    //==============================================================================
    // Pictures

    /** Brings the picture maps in step with the selected track. Message thread. */
    void syncPicturesFromSelectedTrack();
    /** Queues the download of a cloud picture unless it is already on its way. Message thread. */
    void downloadPicture (const juce::String& pictureId);
    /** Queues the download of a picture pushed through the service channel. Message thread. */
    void addLocalPictureFromWebsocket (const juce::var& message);

private:
    friend class SessionJob;
    friend class CloudEditJob;
    friend class ForcedLogoutMessage;
    friend struct PushedPicture;

    /** Runs a message on the message thread in order with everything the instance posts. */
    void postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message);

    enum class EditKind
    {
        project,
        track,
        description
    };
    /** What the page asked for, held until its edit is done. */
    struct AskedEdit
    {
        EditKind kind = EditKind::project;
        /** The title or the description. */
        juce::String text;
        juce::String pictureId;
        EditDone whenDone;
    };
    /** Queues an edit for its turn. Throws nothing: when it cannot even be queued, the page hears
        of the failure at once. */
    void askEdit (EditKind kind, const juce::String& text, const juce::String& pictureId, EditDone whenDone);
    /** The edit's turn: refused, failed or handed to a job; whatever happens, the turn ends or the
        job's answer will end it. */
    void startEdit (const std::shared_ptr<AskedEdit>& asked);
    /** The edit as the selection reads now. */
    CloudEdit makeEdit (const AskedEdit& asked) const;
    /** The answer to the edit in flight, from its job. Throws nothing; ends the turn. */
    void finishEdit (const CloudEdit::Answer& answer);
    /** The error toast (unless one is queued already) and its notification, as far as memory
        allows, and false for the page. */
    void failEdit (const EditDone& whenDone, bool errorToastQueued = false) noexcept;
    /** The edit's result for the page, whatever its reply throws. */
    static void tellPage (const EditDone& whenDone, bool result) noexcept;
    /** The timer's tick, which lets nothing out into the event loop. */
    void syncTimerTicked() noexcept;
    CloudSelection selection() const;
    /** The state tree's "mode" as stored, or whenMissing. */
    int treeMode (Mode whenMissing) const;
    std::string treeText (const juce::Identifier& name) const;

    juce::CriticalSection& documentLock;
    CloudPictures& pictures;
    InstanceEvents& events;
    InstanceStateTree& state;
    UserSettingsFile& settings;
    CloudInstance& instance;

    /** Shared by every request to the service; guarded by documentLock. */
    HttpRequest requestTemplate;
    nlohmann::json status;
    nlohmann::json user;
    nlohmann::json projects;

    std::chrono::milliseconds editTimeLimit { CloudEdit::defaultTimeLimit };

    /** The edit whose request runs, with what its answer is applied to. Message thread. */
    struct EditInFlight
    {
        CloudEdit edit;
        std::shared_ptr<AskedEdit> asked;
        CloudSelection selectionAtStart;
        int modeAtStart = 0;
    };
    std::optional<EditInFlight> editInFlight;
    TurnQueue editTurns;

    std::atomic<int32_t> mode { 0 };
    std::atomic<int32_t> syncInterval { 0 };

    // Their threads start with their first job and end after a while without one: an instance
    // that never downloads a picture holds no picture threads, an idle one no job thread.
    OnDemandThreadPool jobsPool { 1 };
    OnDemandThreadPool picturesPool { 2 };

    // After everything its ticks use, so that it goes first.
    MessageThreadTimer syncTimer { [this] { syncTimerTicked(); } };

    JUCE_DECLARE_WEAK_REFERENCEABLE (CloudSession)
    JUCE_DECLARE_NON_COPYABLE (CloudSession)
};
} // namespace varnolt
