// The processor's cloud mode: sync timer, sign-in, mode switch, selection, edits and downloads.

#include "plugin/VarnoltAudioProcessor.h"

#include "cloud/AccountJobs.h"
#include "cloud/AccountStatus.h"
#include "cloud/CloudEdit.h"
#include "cloud/PictureDownloaderJob.h"
#include "cloud/ProjectsDocument.h"
#include "cloud/ProjectsPatch.h"
#include "cloud/ProjectsSyncJob.h"
#include "cloud/PushedPicture.h"
#include "cloud/SyncSchedule.h"

#include <set>

namespace
{
using namespace varnolt;

// Settings key of the sign-in token. Logout stores an empty string under it, and
// signInWithStoredToken treats an empty value as signed out.
const char* const userTokenKey = "userToken";

// Reads the mode as an int, and whenMissing is used only when the tree has no mode property.
// Callers pick it on purpose: timerCallback and syncPicturesFromSelectedTrack pass 2, so an unset
// mode neither starts a projects sync nor touches pictures, while logout, canChangeMode and
// setMode pass 1.
int treeMode (const InstanceStateTree& state, int whenMissing)
{
    return (int) state.getProperty (StateIds::mode, whenMissing);
}

// An absent property and a cleared one both give an empty string, so the emptiness checks on
// selection ids treat them alike.
std::string treeText (const InstanceStateTree& state, const juce::Identifier& name)
{
    return state.getProperty (name, juce::String()).toString().toStdString();
}

// The projects document holds ids as std::string, and they are read back as UTF-8 so non-ASCII
// text survives the round trip.
juce::String fromStd (const std::string& text)
{
    return juce::String::fromUTF8 (text.c_str());
}
} // namespace

//==============================================================================
// Sync timer and account jobs

void VarnoltAudioProcessor::rescheduleTimer (bool force)
{
    // The framework's timer is neither started nor asked safely from other threads.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // Re-posts the same call with the same force flag, so a caller on any thread gets the
        // reschedule done later on the message thread.
        postToMessageThread ([this, force] { rescheduleTimer (force); });
        return;
    }

    // status is shared with jobs on other threads, so the flag is read under documentLock, which
    // is released before the timer is touched.
    bool logged = false;
    {
        const juce::ScopedLock lock (documentLock);
        logged = AccountStatus::isTrue (status, "logged");
    }

    // exchange stores the new base and hands back the one in force before, which needsRestart
    // weighs together with whether the timer runs and the force flag.
    const auto base = SyncSchedule::baseInterval (logged, mode.load());
    const auto previous = currentSyncInterval.exchange (base);
    if (! SyncSchedule::needsRestart (base, previous, isTimerRunning(), force))
        return;

    // A freshly seeded source goes to jitteredPeriod, which derives the actual period from the
    // base.
    juce::Random random;
    random.setSeedRandomly();
    startTimer (SyncSchedule::jitteredPeriod (base, random));
}

bool VarnoltAudioProcessor::isHostPlaying()
{
    // getPlayHead can be null outside processing and getPosition can return no position. Either
    // case counts as not playing, so sync work goes ahead.
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            return position->getIsPlaying() || position->getIsRecording();
    return false;
}

void VarnoltAudioProcessor::timerCallback()
{
    // Asks for a forced reschedule on every tick, even when the sync work is then skipped because
    // the host plays or records.
    rescheduleTimer (true);
    if (isHostPlaying())
        return;

    // The true argument makes the pool delete each job once it finishes.
    jobsPool.addJob (new InternetCheckJob (*this, "Internet check sync"), true);
    // The token is read afresh on each tick, so one stored by setUserToken or picked up by
    // fileChanged is used on the next tick.
    jobsPool.addJob (new UserSyncJob (*this, "User sync", appProperties.readValue (userTokenKey)), true);
    // With the mode missing this gives 2, so only an explicit mode 1 starts a projects sync.
    if (treeMode (state, 2) == 1)
        startProjectsSync();
}

void VarnoltAudioProcessor::fileChanged (const juce::File&, FileSystemWatcher::FileSystemEvent)
{
    // The token as this instance's cached settings hold it, taken before they are reopened.
    const auto known = appProperties.readValue (userTokenKey);
    // Reopen the settings so that a token another instance stored is read from disk.
    appProperties.closeFiles();
    const auto stored = appProperties.readValue (userTokenKey);

    // Only a change starts a sync, so events for other files in the folder cost two reads. A token
    // removed elsewhere arrives here as an empty value and is passed on as it is.
    if (known != stored)
        startUserSync (stored);
}

//==============================================================================
// Projects sync

void VarnoltAudioProcessor::startProjectsSync()
{
    // Queues a fresh job on each call; the pool deletes it when done.
    jobsPool.addJob (new ProjectsSyncJob (*this, "Projects sync"), true);
}

// Replaces the whole projects document and stamps lastSync (ISO 8601 with dividers) in one locked
// step, so a reader holding documentLock never sees new projects beside an old sync time.
void VarnoltAudioProcessor::setProjects (nlohmann::json document)
{
    JUCE_ASSERT_MESSAGE_THREAD
    {
        const juce::ScopedLock lock (documentLock);
        projects = std::move (document);
        AccountStatus::set (status, "lastSync", juce::Time::getCurrentTime().toISO8601 (true).toStdString());
    }
    triggerChange();
    // Runs after the lock is released. It walks the new projects for the selected track, queues
    // downloads of pictures new to it and drops those it no longer lists.
    syncPicturesFromSelectedTrack();
}

//==============================================================================
// Sign-in state and mode switch

void VarnoltAudioProcessor::signInWithStoredToken()
{
    const auto token = appProperties.readValue (userTokenKey);
    // With a stored token, setUserToken signs in and queues a user sync. Without one, the
    // Authorization header is emptied so later requests go out without it.
    if (token.isNotEmpty())
    {
        setUserToken (token);
        return;
    }

    // The template is shared with edit jobs, which copy it under this same lock.
    const juce::ScopedLock lock (documentLock);
    requestTemplate.headers.set ("Authorization", {});
}

void VarnoltAudioProcessor::setUserToken (const juce::String& token)
{
    // getUserSettings can give null. The token is then not stored, but the sync below still starts
    // with it.
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue (userTokenKey, token);
    appProperties.saveIfNeeded();

    // Recomputes fromAnotherAccount before the first notification, so the page sees the new flag
    // at once.
    updateSelectedAccount();
    triggerChange();
    startUserSync (token);
    // Notified again once the job is queued; the job itself runs later on the pool.
    triggerChange();
}

void VarnoltAudioProcessor::startUserSync (const juce::String& token)
{
    // Any token is queued, an empty one included; fileChanged passes an empty token when another
    // instance logged out.
    jobsPool.addJob (new UserSyncJob (*this, "User sync", token), true);
}

void VarnoltAudioProcessor::logout()
{
    // Order: user properties of the tree, then the selection and projects, then the user document,
    // then status through resetUser, and last the stored token.
    JUCE_ASSERT_MESSAGE_THREAD
    clearUserStateProperties (state.live());

    // The selection and projects are emptied only in mode 1 with no track selected (a missing mode
    // counts as 1). Mode 1 with track "t" keeps both, so that track's pictures survive logout.
    if (treeMode (state, 1) == 1 && treeText (state, StateIds::selectedTrackId).empty())
    {
        clearSelection (state.live());
        // Taken after clearSelection has gone through the tree, which keeps the tree lock ahead of
        // documentLock.
        const juce::ScopedLock lock (documentLock);
        projects = nlohmann::json::object();
    }

    {
        const juce::ScopedLock lock (documentLock);
        user = nlohmann::json::object();
    }
    // Recomputes status from the emptied user, refreshes the account flag and reschedules the
    // timer without force.
    resetUser();

    // An empty string rather than a removed key; readValue then gives empty, which
    // signInWithStoredToken reads as signed out.
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue (userTokenKey, juce::String());
    appProperties.saveIfNeeded();

    triggerChange();
}

void VarnoltAudioProcessor::clearUserStateProperties (juce::ValueTree tree)
{
    // The three clears run as one callback through state.change on whichever tree is passed, the
    // live one or a copy.
    state.change (tree, [] (juce::ValueTree& t)
    {
        t.setProperty (StateIds::userAccountId, juce::String(), nullptr);
        t.setProperty (StateIds::userId, juce::String(), nullptr);
        t.setProperty (StateIds::userEmail, juce::String(), nullptr);
    });
}

void VarnoltAudioProcessor::resetUser()
{
    {
        const juce::ScopedLock lock (documentLock);
        // Only this step holds the lock. updateSelectedAccount reads the tree before taking
        // documentLock, so calling it with the lock held would break that order.
        AccountStatus::resetUser (status, user);
    }
    updateSelectedAccount();
    rescheduleTimer (false);
    triggerChange();
}

// Derives fromAnotherAccount from the account id that selectTrack recorded beside the track and
// from the signed-in status.
void VarnoltAudioProcessor::updateSelectedAccount()
{
    // The tree first: its lock comes before documentLock.
    const auto selectedAccount = treeText (state, StateIds::selectedUserAccountId);

    const juce::ScopedLock lock (documentLock);
    AccountStatus::set (status, "fromAnotherAccount", AccountStatus::isFromAnotherAccount (selectedAccount, status));
}

bool VarnoltAudioProcessor::canChangeMode()
{
    // Same order as updateSelectedAccount: the tree read first, then documentLock. Whether any
    // picture is held is part of the decision.
    const auto currentMode = treeMode (state, 1);
    const juce::ScopedLock lock (documentLock);
    return AccountStatus::canChangeMode (currentMode, ! pictureImages.empty(), status);
}

void VarnoltAudioProcessor::setMode (int newMode)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! canChangeMode())
        return;

    // Every switch allowed by canChangeMode drops the pictures first, asking for the current mode
    // again included.
    clearPictures();
    // The atomic is set before rescheduleTimer, which derives the base interval from it.
    mode = newMode;
    rescheduleTimer (false);

    // Read before the tree is updated at the end. Tree 1 with newMode 2 clears the selection and
    // starts the endpoint; tree 2 with newMode 2 keeps the endpoint and runs a sync tick.
    const auto previousMode = treeMode (state, 1);
    if (newMode == 2 && previousMode != 2)
    {
        clearSelection (state.live());
        enableLocalAsync();
    }
    else
    {
        // Asking for local mode again keeps its endpoint running.
        if (newMode != 2)
            disableLocalAsync();
        // Runs a tick at once instead of waiting for the timer; it still does nothing while the
        // host plays.
        timerCallback();
    }

    // Stored in the tree and the shared settings, then the host is told so it saves the new mode.
    state.setProperty (StateIds::mode, newMode);
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue ("mode", juce::String (newMode));
    appProperties.saveIfNeeded();

    notifyHostOfStateChange();
    triggerChange();
}

//==============================================================================
// Cloud selection and edits

std::optional<juce::String> VarnoltAudioProcessor::latestVersionId (const juce::String& projectId)
{
    // The whole lookup holds the lock because edits patch projects in place. An unknown project
    // gives nullopt.
    const juce::ScopedLock lock (documentLock);
    if (const auto id = ProjectsDocument::latestVersionId (projects, projectId.toStdString()))
        return fromStd (*id);
    return std::nullopt;
}

void VarnoltAudioProcessor::selectTrack (const juce::String& trackId)
{
    // Reselecting the current track is a no-op, so its pictures are neither cleared nor fetched
    // again. selectProject's empty id is likewise a no-op when no track is selected.
    if (state.getProperty (StateIds::selectedTrackId, juce::String()).toString() == trackId)
        return;

    clearPictures();
    state.setProperty (StateIds::selectedTrackId, trackId);

    std::string accountId;
    {
        const juce::ScopedLock lock (documentLock);
        // The signed-in account at selection time is stored beside the track. The lock is released
        // before that tree write, keeping the lock order.
        accountId = AccountStatus::accountIdText (status);
    }
    state.setProperty (StateIds::selectedUserAccountId, fromStd (accountId));

    // An empty id only clears; a real id syncs that track's pictures.
    if (trackId.isNotEmpty())
        syncPicturesFromSelectedTrack();
    triggerChange();
}

void VarnoltAudioProcessor::selectProject (const juce::String& projectId)
{
    if (state.getProperty (StateIds::selectedProjectId, juce::String()).toString() == projectId)
        return;

    state.setProperty (StateIds::selectedProjectId, projectId);
    // The project's newest version is chosen; an unknown project leaves the version id empty.
    state.setProperty (StateIds::selectedVersionId, latestVersionId (projectId).value_or (juce::String()));
    // The previous project's track no longer applies, so the track selection is emptied too.
    selectTrack ({});
    triggerChange();
}

namespace
{
// A snapshot of the three ids, read from the tree without documentLock; missing ones are empty
// strings.
CloudSelection selectionOf (const InstanceStateTree& state)
{
    return { treeText (state, StateIds::selectedProjectId), treeText (state, StateIds::selectedVersionId),
             treeText (state, StateIds::selectedTrackId) };
}

/** Checks the guards, sends the edit and tells the page; false when refused or failed. */
bool performCloudEdit (VarnoltAudioProcessor& processor, const CloudEdit& edit,
                      std::function<void (const std::string&)> selectCreated)
{
    {
        const juce::ScopedLock lock (processor.documentLock);
        // The guard reads status under the lock, but the lock is dropped before perform, so the
        // request runs unlocked and each hook locks only for its own step.
        if (! edit.isAllowed (processor.status))
            return false;
    }

    CloudEdit::Hooks hooks;
    // Hands the edit a copy taken under the lock, so a concurrent sign-in cannot change headers
    // halfway through building the request.
    hooks.copyTemplate = [&processor]
    {
        const juce::ScopedLock lock (processor.documentLock);
        return processor.requestTemplate;
    };
    hooks.applyPatch = [&processor] (const nlohmann::json& patch)
    {
        const juce::ScopedLock lock (processor.documentLock);
        // Applies the edit's JSON Patch to the projects document in place.
        processor.projects.patch_inplace (patch);
    };
    hooks.pushToast = [&processor] (nlohmann::json toast) { processor.pushToast (std::move (toast)); };
    hooks.selectCreated = std::move (selectCreated);

    const auto result = edit.perform (hooks);
    // Both events are sent once perform returns, whatever its result; a refusal by the guard above
    // returns before them.
    processor.triggerChange ("toasts");
    processor.triggerChange ("projects");
    return result;
}
} // namespace

bool VarnoltAudioProcessor::createProject (const juce::String& title)
{
    // The hook selects the created project by id, which also picks its newest version and empties
    // the track selection.
    return performCloudEdit (*this, CloudEdit::createProject (title.toStdString()),
                             [this] (const std::string& id) { selectProject (fromStd (id)); });
}

bool VarnoltAudioProcessor::createTrack (const juce::String& title)
{
    // Built from the current selection snapshot. The hook then selects the new track, which clears
    // pictures and syncs that track.
    return performCloudEdit (*this, CloudEdit::createTrack (selectionOf (state), title.toStdString()),
                             [this] (const std::string& id) { selectTrack (fromStd (id)); });
}

void VarnoltAudioProcessor::updateCloudPictureDescription (const juce::String& pictureId, const juce::String& description)
{
    // Passes no selection hook, and the result is discarded.
    performCloudEdit (*this, CloudEdit::updateDescription (selectionOf (state), pictureId.toStdString(), description.toStdString()), {});
}

//==============================================================================
// Cloud picture download

void VarnoltAudioProcessor::syncPicturesFromSelectedTrack()
{
    // Mode 2 is the one setMode starts the endpoint for. Here a missing mode also counts as 2, and
    // then the pictures are left alone.
    JUCE_ASSERT_MESSAGE_THREAD
    if (treeMode (state, 2) == 2)
        return;

    const auto selection = selectionOf (state);
    // If any of the three ids is empty, all pictures are cleared.
    if (selection.projectId.empty() || selection.versionId.empty() || selection.trackId.empty())
    {
        clearPictures();
        return;
    }

    bool trackFound = false;
    {
        const juce::ScopedLock lock (documentLock);
        // The walk and the purge below run under documentLock, and downloads are queued while it
        // is held.
        if (const auto* items = ProjectsDocument::selectedTrackItems (projects, selection.projectId, selection.versionId, selection.trackId))
        {
            trackFound = true;
            std::set<juce::String> inTrack;
            for (const auto& id : ProjectsDocument::pictureIds (*items))
            {
                const auto pictureId = fromStd (id);
                inTrack.insert (pictureId);
                // Only ids with no HD image yet are queued. With track pictures A and B and A
                // already in HD, only B is downloaded.
                if (pictureImagesHD.count (pictureId) == 0)
                    downloadPicture (pictureId);
            }

            // Ids are collected first and erased afterwards, because erasing from pictureImages
            // inside its own loop would invalidate the iterator.
            std::vector<juce::String> leftTrack;
            for (const auto& entry : pictureImages)
                if (inTrack.count (entry.first) == 0)
                    leftTrack.push_back (entry.first);

            // All four maps are purged, so no cache keeps a picture the track no longer lists.
            for (const auto& id : leftTrack)
            {
                pictureImages.erase (id);
                pictureImagesHD.erase (id);
                cachedPictures.erase (id);
                cachedPicturesHD.erase (id);
            }
        }
    }

    // A selection the projects document does not contain clears every picture.
    if (! trackFound)
    {
        clearPictures();
        return;
    }

    triggerChange ("pictures");
}

void VarnoltAudioProcessor::downloadPicture (const juce::String& pictureId)
{
    // Jobs are named by picture id, and getNamesOfAllJobs(false) lists queued and running jobs
    // alike. So a download already pending is never queued twice.
    JUCE_ASSERT_MESSAGE_THREAD
    if (picturesPool.getNamesOfAllJobs (false).contains (pictureId))
        return;
    picturesPool.addJob (new PictureDownloaderJob (*this, pictureId, pictureId), true);
}

//==============================================================================
// Pictures pushed through the service channel

void VarnoltAudioProcessor::addLocalPictureFromWebsocket (const juce::var& message)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto parsed = PushedPicture::readMessage (message);
    // A message that readMessage rejects is dropped silently.
    if (! parsed)
        return;

    // Each pushed picture gets a new Uuid as its id and carries the token current at arrival.
    PushedPicture picture { this,
                            juce::Uuid().toString(),
                            fromStd ((*parsed)["url"].get<std::string>()),
                            appProperties.readValue (userTokenKey),
                            std::move (*parsed) };
    // The job is a lambda that owns the picture and runs it on the pictures pool.
    picturesPool.addJob ([picture = std::move (picture)] { picture.run(); });
}
