/*
 * Keeps the instance's cloud state: the status, user and projects documents and the shared request
 * template, all read and written under the owner's lock. It drives the service through jobs on a
 * one-thread jobs pool and a two-thread pictures pool. The message-thread sync timer queues the
 * internet check, the user sync and, in cloud mode, a projects sync; a finished projects sync
 * lands in setProjects, which brings the picture maps in step with the selected track. Page edits
 * pass through a turn queue: askEdit queues one, startEdit checks its guards and hands a
 * CloudEditJob the request, and finishEdit applies the answer and ends the turn, so at most one
 * edit is in flight. Pool jobs hold the session by reference, so stop() must finish them before
 * the members go.
 */
#include "cloud/CloudSession.h"

#include "cloud/AccountJobs.h"
#include "cloud/AccountStatus.h"
#include "cloud/CloudEdit.h"
#include "cloud/CloudEditJob.h"
#include "cloud/PictureDownloaderJob.h"
#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/ProjectsSyncJob.h"
#include "cloud/PushedPicture.h"
#include "cloud/SyncSchedule.h"
#include "core/state/BoundedJson.h"
#include "core/state/ToastQueue.h"

#include <set>

namespace varnolt
{
namespace
{
// The settings key of the sign-in token, read by each tick, by the settings watcher and when a
// pushed picture is queued.
const char* const userTokenKey = "userToken";

juce::String fromStd (const std::string& text)
{
    // UTF-8 conversion, so ids and titles from the JSON documents keep their non-ASCII characters.
    return juce::String::fromUTF8 (text.c_str());
}
} // namespace

// Parsed by the constructor: the session starts signed out, with the internet taken as reachable
// and nothing flagged as missing.
const char* const CloudSession::initialStatusText = R"({"status": {
    "internet": true, "logged": false, "userAccountId": null, "userId": null, "userEmail": null,
    "fromAnotherAccount": false, "selectedProjectNotFound": false, "selectedVersionNotFound": false,
    "selectedTrackNotFound": false, "lastSync": null, "localLanConnected": false }})";

CloudSession::CloudSession (juce::CriticalSection& lock, CloudPictures& cloudPictures, InstanceEvents& instanceEvents,
                            InstanceStateTree& stateTree, UserSettingsFile& userSettings, CloudInstance& owner)
    : documentLock (lock),
      pictures (cloudPictures),
      events (instanceEvents),
      state (stateTree),
      settings (userSettings),
      instance (owner)
{
    // Weak references are taken on pool threads: create the shared pointer up front.
    masterReference.getSharedPointer (this);

    const juce::ScopedLock documents (documentLock);
    requestTemplate.headers.set ("Content-Type", "application/json");
    // The whole wrapper {"status": {...}} is stored, and statusCopy returns it in that shape.
    status = nlohmann::json::parse (initialStatusText);
}

CloudSession::~CloudSession()
{
    // Every job has ended once stop() returns, so nothing on a pool thread can still touch the
    // documents released below.
    stop();
    // Posted lambdas hold weak references, so a reschedule or an edit answer that reaches the
    // message thread after this point finds null and does nothing.
    masterReference.clear();

    // Taken apart here: the library's own destructor allocates, and would end the host when the
    // instance goes short of memory.
    const juce::ScopedLock documents (documentLock);
    BoundedJson::release (status);
    BoundedJson::release (user);
    BoundedJson::release (projects);
}

void CloudSession::stop()
{
    // A job would wait here for itself.
    jassert (OnDemandThreadPool::currentJob() == nullptr);
    // Ended before the pools are emptied, so no tick can queue fresh jobs behind the removal.
    syncTimer.end();
    // Both pools are told at once, so that their jobs wind down together rather than in turn.
    jobsPool.removeAllJobs (true, 0);
    picturesPool.removeAllJobs (true, 0);
    // Each job ends soon after it is told: its transfers look at the flag about once a second.
    jobsPool.endAllJobs();
    picturesPool.endAllJobs();
}

void CloudSession::postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message)
{
    // The lambda holds a counted reference, so the message lives until its callback has run on the
    // message thread.
    events.postToMessageThread ([message] { message->messageCallback(); });
}

int CloudSession::treeMode (Mode whenMissing) const
{
    // The caller chooses what a missing property counts as: with no "mode" in the tree, treeMode
    // (Mode::local) returns toValue (Mode::local).
    return (int) state.getProperty (StateIds::mode, toValue (whenMissing));
}

std::string CloudSession::treeText (const juce::Identifier& name) const
{
    // A missing property reads as an empty string, which the selection checks treat as nothing
    // selected.
    return state.getProperty (name, juce::String()).toString().toStdString();
}

CloudSelection CloudSession::selection() const
{
    return { treeText (StateIds::selectedProjectId), treeText (StateIds::selectedVersionId),
             treeText (StateIds::selectedTrackId) };
}

//==============================================================================
// Documents

nlohmann::json CloudSession::statusCopy() const
{
    // Returned by value: the caller reads its copy after the lock is released, while other threads
    // go on writing.
    const juce::ScopedLock lock (documentLock);
    return status;
}

nlohmann::json CloudSession::userCopy() const
{
    const juce::ScopedLock lock (documentLock);
    return user;
}

nlohmann::json CloudSession::projectsCopy() const
{
    const juce::ScopedLock lock (documentLock);
    return projects;
}

HttpRequest CloudSession::requestTemplateCopy() const
{
    const juce::ScopedLock lock (documentLock);
    return requestTemplate;
}

void CloudSession::setStatusValue (const char* key, nlohmann::json value)
{
    const juce::ScopedLock lock (documentLock);
    AccountStatus::set (status, key, std::move (value));
}

void CloudSession::replaceProjects (nlohmann::json document)
{
    const juce::ScopedLock lock (documentLock);
    // Unlike setProjects, this neither stamps lastSync nor tells the page nor resyncs the
    // pictures.
    projects = std::move (document);
}

void CloudSession::readProjects (const std::function<void (const nlohmann::json&)>& read) const
{
    const juce::ScopedLock lock (documentLock);
    // read runs with documentLock held; it must not take the tree's lock, which comes before
    // documentLock.
    read (projects);
}

void CloudSession::changeProjects (const std::function<void (nlohmann::json&)>& change)
{
    const juce::ScopedLock lock (documentLock);
    change (projects);
}

//==============================================================================
// Sync timer and account jobs

void CloudSession::rescheduleTimer (bool force)
{
    // The framework's timer is neither started nor asked safely from other threads.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // Weak, so a reschedule posted from a job does nothing when the session is gone before the
        // message thread runs it.
        juce::WeakReference<CloudSession> weak (this);
        events.postToMessageThread ([weak, force] {
            if (auto* session = weak.get())
                session->rescheduleTimer (force);
        });
        return;
    }

    bool logged = false;
    {
        const juce::ScopedLock lock (documentLock);
        logged = AccountStatus::isTrue (status, "logged");
    }

    // The base interval depends only on sign-in and the stored mode; exchanging it keeps the
    // previous base for the restart test and lets currentSyncInterval read it from any thread.
    const auto base = SyncSchedule::baseInterval (logged, mode.load());
    const auto previous = syncInterval.exchange (base);
    if (! SyncSchedule::needsRestart (base, previous, syncTimer.isRunning(), force))
        return;

    juce::Random random;
    // Seeded on every restart, so each restart draws its own jittered period.
    random.setSeedRandomly();
    syncTimer.start (SyncSchedule::jitteredPeriod (base, random));
}

void CloudSession::syncTimerTicked() noexcept
{
    try
    {
        timerCallback();
    }
    catch (...)
    {
        // Short of memory: the next tick tries again. Thrown on, it would end the host.
    }
}

void CloudSession::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    rescheduleTimer (true);
    // The timer has already been restarted, so a tick during playback keeps the timer going; only
    // the jobs are skipped.
    if (instance.isHostPlaying())
        return;

    // Both go to the one-thread jobs pool, so they run one at a time with projects syncs and edit
    // requests.
    jobsPool.addJob (std::make_unique<InternetCheckJob> (*this, "Internet check sync"));
    jobsPool.addJob (std::make_unique<UserSyncJob> (*this, "User sync", settings.readValue (userTokenKey)));
    // A missing mode counts as local here: no projects sync runs until the tree says cloud.
    if (treeMode (Mode::local) == toValue (Mode::cloud))
        startProjectsSync();
}

void CloudSession::settingsFileChanged()
{
    JUCE_ASSERT_MESSAGE_THREAD
    const auto known = settings.readValue (userTokenKey);
    // Reopen the settings so that a token another instance stored is read from disk.
    settings.closeFiles();
    // The first read may come from memory, this one from disk: a remembered token against an empty
    // stored one (another instance signed out) starts a user sync with the empty token.
    const auto stored = settings.readValue (userTokenKey);

    if (known != stored)
        startUserSync (stored);
}

//==============================================================================
// Projects sync

void CloudSession::startProjectsSync()
{
    jobsPool.addJob (std::make_unique<ProjectsSyncJob> (*this, "Projects sync"));
}

void CloudSession::setProjects (nlohmann::json document)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The document may be the session's already (the sync stored it): the page hears of it also
    // when there is no memory left for its time, which then stays the last one.
    nlohmann::json lastSync;
    try
    {
        // On bad_alloc lastSync stays null, and the check below keeps the previous time.
        lastSync = juce::Time::getCurrentTime().toISO8601 (true).toStdString();
    }
    catch (const std::bad_alloc&)
    {
    }
    {
        const juce::ScopedLock lock (documentLock);
        // Emptied first: the library takes a document apart through memory it allocates.
        BoundedJson::release (projects);
        projects = std::move (document);
        if (lastSync.is_string())
            AccountStatus::replace (status, "lastSync", std::move (lastSync));
    }
    events.triggerChange();
    // Runs after the lock scope ends, since the picture sync takes documentLock itself and clears
    // pictures through the instance.
    syncPicturesFromSelectedTrack();
}

//==============================================================================
// Sign-in state and mode switch

void CloudSession::signInWithStoredToken()
{
    const auto token = settings.readValue (userTokenKey);
    // An empty stored token counts as signed out: the template's "Authorization" is blanked rather
    // than left from before.
    if (token.isNotEmpty())
    {
        setUserToken (token);
        return;
    }

    const juce::ScopedLock lock (documentLock);
    requestTemplate.headers.set ("Authorization", {});
}

void CloudSession::setUserToken (const juce::String& token)
{
    // Without a settings file the token is not stored, yet it is still saved-if-needed and synced
    // below.
    if (auto* file = settings.getUserSettings())
        file->setValue (userTokenKey, token);
    settings.saveIfNeeded();

    // The flag is recomputed before the sync, so the page's first refresh already shows whether
    // the selection is another account's.
    updateSelectedAccount();
    events.triggerChange();
    startUserSync (token);
    events.triggerChange();
}

void CloudSession::startUserSync (const juce::String& token)
{
    jobsPool.addJob (std::make_unique<UserSyncJob> (*this, "User sync", token));
}

void CloudSession::logout()
{
    JUCE_ASSERT_MESSAGE_THREAD
    clearUserStateProperties (state.live());

    // Only in cloud mode with no track selected are the selection and the projects document
    // dropped; a selected track keeps both.
    if (treeMode (Mode::cloud) == toValue (Mode::cloud) && treeText (StateIds::selectedTrackId).empty())
    {
        // Called before documentLock is taken, keeping the tree's lock ahead of it.
        instance.clearSelection();
        const juce::ScopedLock lock (documentLock);
        projects = nlohmann::json::object();
    }

    {
        const juce::ScopedLock lock (documentLock);
        user = nlohmann::json::object();
    }
    // resetUser takes documentLock on its own, so the user document is emptied in the separate
    // scope above.
    resetUser();

    if (auto* file = settings.getUserSettings())
        file->setValue (userTokenKey, juce::String());
    settings.saveIfNeeded();

    events.triggerChange();
}

void CloudSession::clearUserStateProperties (juce::ValueTree tree)
{
    state.change (tree, [] (juce::ValueTree& t) {
        t.setProperty (StateIds::userAccountId, juce::String(), nullptr);
        t.setProperty (StateIds::userId, juce::String(), nullptr);
        t.setProperty (StateIds::userEmail, juce::String(), nullptr);
    });
}

void CloudSession::resetUser()
{
    {
        const juce::ScopedLock lock (documentLock);
        AccountStatus::resetUser (status, user);
    }
    updateSelectedAccount();
    rescheduleTimer (false);
    events.triggerChange();
}

void CloudSession::updateSelectedAccount()
{
    // The tree first: its lock comes before documentLock.
    const auto selectedAccount = treeText (StateIds::selectedUserAccountId);

    const juce::ScopedLock lock (documentLock);
    // Recomputed from the selected account id and the signed-in account in status on each sign-in
    // change and selection.
    AccountStatus::set (status, "fromAnotherAccount", AccountStatus::isFromAnotherAccount (selectedAccount, status));
}

bool CloudSession::canChangeMode()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A value the page sent that names no mode counts as cloud mode here.
    const auto currentMode = modeFromValue (treeMode (Mode::cloud), Mode::cloud);
    const juce::ScopedLock lock (documentLock);
    // hasPictures reads the picture maps, which the same documentLock guards.
    return AccountStatus::canChangeMode (currentMode, pictures.hasPictures(), status);
}

void CloudSession::setMode (int newMode)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! canChangeMode())
        return;

    // Pictures are cleared before any switch that passes the guard, in either direction.
    instance.clearPictures();
    // Stored before rescheduleTimer, which reads it to choose the base interval.
    mode = newMode;
    rescheduleTimer (false);

    const bool toLocal = newMode == toValue (Mode::local);
    // The tree still holds the previous mode until the write below, so only a real switch to local
    // clears the selection and starts the endpoint.
    if (toLocal && treeMode (Mode::cloud) != toValue (Mode::local))
    {
        instance.clearSelection();
        instance.enableLocalAsync();
    }
    else
    {
        // Asking for local mode again keeps its endpoint running.
        if (! toLocal)
            instance.disableLocalAsync();
        // A switch to cloud, or local asked again, runs a tick at once instead of waiting for the
        // timer.
        timerCallback();
    }

    // Written after the effects above, then persisted as the user's default and reported to the
    // host.
    state.setProperty (StateIds::mode, newMode);
    if (auto* file = settings.getUserSettings())
        file->setValue ("mode", juce::String (newMode));
    settings.saveIfNeeded();

    events.notifyHostOfStateChange();
    events.triggerChange();
}

//==============================================================================
// Cloud selection and edits

std::optional<juce::String> CloudSession::latestVersionId (const juce::String& projectId)
{
    const juce::ScopedLock lock (documentLock);
    // Read under the lock; a project without versions gives nullopt, which selectProject stores as
    // an empty version id.
    if (const auto id = ProjectsDocument::latestVersionId (projects, projectId.toStdString()))
        return fromStd (*id);
    return std::nullopt;
}

void CloudSession::selectTrack (const juce::String& trackId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (state.getProperty (StateIds::selectedTrackId, juce::String()).toString() == trackId)
        return;

    // Cleared before the new id is stored; the sync below then downloads only the new track's
    // pictures.
    instance.clearPictures();
    state.setProperty (StateIds::selectedTrackId, trackId);

    std::string accountId;
    {
        const juce::ScopedLock lock (documentLock);
        accountId = AccountStatus::accountIdText (status);
    }
    // The selection is stamped with the signed-in account, so updateSelectedAccount can later flag
    // it as another account's.
    state.setProperty (StateIds::selectedUserAccountId, fromStd (accountId));

    // An empty id only deselects, leaving the pictures cleared.
    if (trackId.isNotEmpty())
        syncPicturesFromSelectedTrack();
    events.triggerChange();
}

void CloudSession::selectProject (const juce::String& projectId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (state.getProperty (StateIds::selectedProjectId, juce::String()).toString() == projectId)
        return;

    state.setProperty (StateIds::selectedProjectId, projectId);
    state.setProperty (StateIds::selectedVersionId, latestVersionId (projectId).value_or (juce::String()));
    // Deselects the track; when none was selected selectTrack returns early, and the notification
    // below still goes out.
    selectTrack ({});
    events.triggerChange();
}

void CloudSession::askEdit (EditKind kind, const juce::String& text, const juce::String& pictureId, EditDone whenDone)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Made empty and filled by moves that cannot fail, so that whenDone is never lost on the way.
    std::shared_ptr<AskedEdit> asked;
    try
    {
        // When this allocation fails, whenDone is still held by the parameter, so failEdit can
        // answer the page.
        asked = std::make_shared<AskedEdit>();
    }
    catch (...)
    {
        failEdit (whenDone);
        return;
    }
    asked->kind = kind;
    asked->text = text;
    asked->pictureId = pictureId;
    asked->whenDone = std::move (whenDone);

    try
    {
        // The lambda's shared pointer keeps the asked edit alive until its turn runs startEdit.
        editTurns.ask ([this, asked] { startEdit (asked); });
    }
    catch (...)
    {
        // Not queued: no turn of its own to end.
        failEdit (asked->whenDone);
    }
}

CloudEdit CloudSession::makeEdit (const AskedEdit& asked) const
{
    switch (asked.kind)
    {
        case EditKind::project: return CloudEdit::createProject (asked.text.toStdString());
        case EditKind::track: return CloudEdit::createTrack (selection(), asked.text.toStdString());
        // Falls through, so every kind reaches a return and the description edit is built after
        // the switch.
        case EditKind::description: break;
    }
    return CloudEdit::updateDescription (selection(), asked.pictureId.toStdString(), asked.text.toStdString());
}

void CloudSession::startEdit (const std::shared_ptr<AskedEdit>& asked)
{
    try
    {
        auto edit = makeEdit (*asked);
        bool allowed = false;
        {
            const juce::ScopedLock lock (documentLock);
            // Checked at the edit's turn against status as it stands then, after every earlier
            // edit has been applied.
            allowed = edit.isAllowed (status);
        }

        if (! allowed)
        {
            tellPage (asked->whenDone, false);
            // A refused edit ends its turn at once, so the next queued edit can start.
            editTurns.finished();
            return;
        }

        // Taken now so selectCreated can tell whether the user or the host changed the selection
        // or mode while the request ran.
        auto selectionAtStart = selection();
        const auto modeAtStart = treeMode (Mode::local);
        // The job receives a copy of the edit; the original is moved into editInFlight for
        // applying the answer.
        auto job = std::make_unique<CloudEditJob> (*this, edit, editTimeLimit);
        editInFlight = EditInFlight { std::move (edit), asked, std::move (selectionAtStart), modeAtStart };
        // Queued last: from here the job's answer ends the turn through finishEdit, while anything
        // thrown earlier ends it in the catch.
        jobsPool.addJob (std::move (job));
    }
    catch (...)
    {
        // The job was not handed over, so no answer will end this turn.
        editInFlight.reset();
        failEdit (asked->whenDone);
        editTurns.finished();
    }
}

void CloudSession::finishEdit (const CloudEdit::Answer& answer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! editInFlight)
        return;
    const auto finishing = std::move (*editInFlight);
    // Emptied before the answer is applied, so the slot is free whatever follows.
    editInFlight.reset();

    bool result = false, errorToastQueued = false, pageNotified = false;
    try
    {
        CloudEdit::Hooks hooks;
        hooks.applyPatch = [this] (const nlohmann::json& patch) {
            const juce::ScopedLock lock (documentLock);
            ProjectsPatch::apply (projects, patch);
        };
        hooks.pushToast = [this] (nlohmann::json toast) { events.pushToast (std::move (toast)); };
        // A description edit leaves selectCreated empty, as Hooks expects.
        if (finishing.asked->kind != EditKind::description)
            hooks.selectCreated = [this, &finishing] (const std::string& id) {
                // Had the answer come at once, this choice would have come after it and stood.
                if (! (selection() == finishing.selectionAtStart) || treeMode (Mode::local) != finishing.modeAtStart)
                    return;
                // A new project is selected with its latest version and no track; a new track only
                // replaces the track.
                if (finishing.asked->kind == EditKind::project)
                    selectProject (fromStd (id));
                else
                    selectTrack (fromStd (id));
            };

        result = finishing.edit.applyAnswer (answer, hooks);
        // A false result means applyAnswer queued its own error toast, so a failure after this
        // point must not add another.
        errorToastQueued = ! result;
        events.triggerChange ("toasts");
        events.triggerChange ("projects");
        pageNotified = true;
    }
    catch (...)
    {
        // Short of memory on the way: whatever went through, the page hears of a failure below.
    }

    // The page hears exactly once: the result when both notifications went out, otherwise a
    // failure.
    if (pageNotified)
        tellPage (finishing.asked->whenDone, result);
    else
        failEdit (finishing.asked->whenDone, errorToastQueued);
    // Ended on every path, so the next queued edit can run.
    editTurns.finished();
}

void CloudSession::tellPage (const EditDone& whenDone, bool result) noexcept
{
    try
    {
        // An empty callback is skipped: the page asked for no reply.
        if (whenDone)
            whenDone (result);
    }
    catch (...)
    {
        // The page's reply itself ran short: nothing more can reach it.
    }
}

void CloudSession::failEdit (const EditDone& whenDone, bool errorToastQueued) noexcept
{
    try
    {
        // Not added when one is queued already, so a single failure shows a single toast.
        if (! errorToastQueued)
            events.pushToast (ToastQueue::makeToast ("error", "An error occured"));
        events.triggerChange ("toasts");
    }
    catch (...)
    {
        // No memory even for the toast: the answer below still goes out.
    }

    tellPage (whenDone, false);
}

void CloudSession::createProject (const juce::String& title, EditDone whenDone)
{
    askEdit (EditKind::project, title, {}, std::move (whenDone));
}

void CloudSession::createTrack (const juce::String& title, EditDone whenDone)
{
    askEdit (EditKind::track, title, {}, std::move (whenDone));
}

void CloudSession::updateCloudPictureDescription (const juce::String& pictureId, const juce::String& description, EditDone whenDone)
{
    askEdit (EditKind::description, description, pictureId, std::move (whenDone));
}

//==============================================================================
// Cloud picture download

void CloudSession::syncPicturesFromSelectedTrack()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (treeMode (Mode::local) == toValue (Mode::local))
        return;

    const auto selected = selection();
    // Any of the three ids missing leaves nothing to show, so the pictures are cleared.
    if (selected.projectId.empty() || selected.versionId.empty() || selected.trackId.empty())
    {
        instance.clearPictures();
        return;
    }

    bool trackFound = false;
    {
        // One step: the track's items and the maps are read and trimmed together.
        const juce::ScopedLock lock (documentLock);
        if (const auto* items = ProjectsDocument::selectedTrackItems (projects, selected.projectId, selected.versionId, selected.trackId))
        {
            trackFound = true;
            std::set<juce::String> inTrack;
            for (const auto& id : ProjectsDocument::pictureIds (*items))
            {
                const auto pictureId = fromStd (id);
                inTrack.insert (pictureId);
                // Only ids without a full-size picture are fetched; ones already held stay.
                if (! pictures.hasFullSize (pictureId))
                    downloadPicture (pictureId);
            }
            // Pictures not in the track are dropped from the maps in the same locked step.
            pictures.keepOnly (inTrack);
        }
    }

    if (! trackFound)
    {
        instance.clearPictures();
        return;
    }

    events.triggerChange ("pictures");
}

void CloudSession::downloadPicture (const juce::String& pictureId)
{
    // Download jobs are named by picture id, so an id already queued or running is not queued
    // again.
    if (picturesPool.getNamesOfAllJobs (false).contains (pictureId))
        return;
    picturesPool.addJob (std::make_unique<PictureDownloaderJob> (*this, pictureId, pictureId));
}

//==============================================================================
// Pictures pushed through the service channel

void CloudSession::addLocalPictureFromWebsocket (const juce::var& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto parsed = PushedPicture::readMessage (message);
    if (! parsed)
        return;

    // A fresh Uuid names the pushed picture; the token is read now, at the time of the push.
    PushedPicture picture { this,
                            juce::Uuid().toString(),
                            fromStd ((*parsed)["url"].get<std::string>()),
                            settings.readValue (userTokenKey),
                            std::move (*parsed) };
    // The picture is moved into the job, which runs it on a pictures thread.
    picturesPool.addJob ([picture = std::move (picture)] { picture.run(); });
}
} // namespace varnolt
