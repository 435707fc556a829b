#pragma once

#include "cloud/CloudInstance.h"
#include "cloud/CloudSession.h"
#include "core/system/FileSystemWatcher.h"
#include "core/system/FreedMemory.h"
#include "core/state/InstanceEvents.h"
#include "core/state/ChangeNotifier.h"
#include "core/state/InstanceStateTree.h"
#include "core/threads/OnDemandThreadPool.h"
#include "core/pictures/PictureStore.h"
#include "core/state/UserSettings.h"
#include "localnet/LocalEndpoint.h"
#include "plugin/ProcessorSavedState.h"
#include "plugin/SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>

/** The plug-in instance: passes audio through and owns everything else of the instance. */
class VarnoltAudioProcessor final : public juce::AudioProcessor,
                                    public varnolt::InstanceEvents,
                                    public varnolt::CloudInstance,
                                    public varnolt::FileSystemWatcher::Listener
{
public:
    VarnoltAudioProcessor();
    ~VarnoltAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** Tries again a restore that could not complete for want of memory; tells the page when it
        still cannot. Any host thread; the page's opening asks for it. */
    void completeUnfinishedRestore() noexcept;
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** The settings folder changed: the cloud session looks for a token another instance stored. */
    void fileChanged (const juce::File& file, varnolt::FileSystemWatcher::FileSystemEvent event) override;

    //==============================================================================
    /** Tells the editor that anything may have changed. Any thread but the audio thread. */
    void triggerChange() override;
    /** Tells the editor that the named part changed ("toasts", "pictures", "picturesHD", "projects"). */
    void triggerChange (const char* eventName) override;
    /** Queues a toast for the page without notifying. */
    void pushToast (nlohmann::json toast) override;
    /** Moves every queued toast out, oldest first (the editor, on "toasts"). */
    std::vector<nlohmann::json> takeToasts();

    /** Empties the seven selection properties of the given tree (the live tree or a private copy). */
    void clearSelection (juce::ValueTree tree);
    /** Resets the picture properties that older versions kept in the tree. */
    void resetPictureProperties (juce::ValueTree tree);
    /** Forgets every picture of the instance. */
    void clearPictures() override;
    /** Empties the seven selection properties of the live tree. Message thread. */
    void clearSelection() override;

    /** The instance's pictures and the document lock they share with the cloud documents. */
    varnolt::PictureStore& getPictureStore() noexcept { return pictureStore; }

    /** Sets a user setting for every reader at once and tells the editor; saved after a delay. */
    void setAppProperty (const juce::String& key, const juce::String& value);

    /** Runs fn on the message thread unless this processor is gone by then. */
    bool postToMessageThread (std::function<void()> fn) override;
    /** Runs a message on the message thread in order with everything else this processor posts,
        so that it never overtakes a change posted before it. */
    bool postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message);
    /** The notification channel and the toast queue that the forwards above use. */
    varnolt::ChangeNotifier& getChangeNotifier() noexcept { return changes; }

    /** Tells the host that the state changed without touching a parameter. */
    void notifyHostOfStateChange() override;

    //==============================================================================
    // Pictures of local mode: each forwards to the picture store's operation of the same name,
    // which documents it and its thread rules (the native functions and the endpoint call these).

    bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata) override;
    bool addPictureFromPage (const juce::String& id, const juce::String& dataUrl);
    void rotatePicture (const juce::String& id, bool clockwise);
    void deletePicture (const juce::String& id);
    void movePicture (const juce::String& id, int32_t newPosition);
    void setPictureDescription (const juce::String& id, const juce::String& text);
    juce::String getLocalSaveFolder (bool persist);
    void reloadLocalPictures();
    nlohmann::json buildLocalPicturesJson();
    /** Gives the allocator's free pages back a while after a restore of pictures. Any thread. */
    void returnFreedMemoryLater();

    //==============================================================================
    // Cloud mode: the service client, sign-in, selection, edits and downloads (the cloud session)

    /** The instance's client of the maker's service. */
    varnolt::CloudSession& getCloudSession() noexcept { return cloudSession; }

    /** Whether the host's play head says playing or recording. */
    bool isHostPlaying() override;

    // Each of these forwards to the cloud session's member of the same name, which documents it
    // and its thread rules (the native functions call them).
    void setUserToken (const juce::String& token) { cloudSession.setUserToken (token); }
    void startUserSync (const juce::String& token) { cloudSession.startUserSync (token); }
    void logout() { cloudSession.logout(); }
    void setMode (int newMode) { cloudSession.setMode (newMode); }
    std::optional<juce::String> latestVersionId (const juce::String& projectId) { return cloudSession.latestVersionId (projectId); }
    void selectTrack (const juce::String& trackId) { cloudSession.selectTrack (trackId); }
    void selectProject (const juce::String& projectId) { cloudSession.selectProject (projectId); }
    using EditDone = varnolt::CloudSession::EditDone;
    void createProject (const juce::String& title, EditDone whenDone) { cloudSession.createProject (title, std::move (whenDone)); }
    void createTrack (const juce::String& title, EditDone whenDone) { cloudSession.createTrack (title, std::move (whenDone)); }
    void updateCloudPictureDescription (const juce::String& pictureId, const juce::String& description, EditDone whenDone)
    {
        cloudSession.updateCloudPictureDescription (pictureId, description, std::move (whenDone));
    }
    void syncPicturesFromSelectedTrack() { cloudSession.syncPicturesFromSelectedTrack(); }
    void downloadPicture (const juce::String& pictureId) { cloudSession.downloadPicture (pictureId); }
    void addLocalPictureFromWebsocket (const juce::var& message) { cloudSession.addLocalPictureFromWebsocket (message); }
    void startProjectsSync() { cloudSession.startProjectsSync(); }

    //==============================================================================
    /** The instance state tree (the selection, the mode, the editor's size, ...). */
    varnolt::InstanceStateTree& getStateTree() noexcept { return state; }
    const varnolt::InstanceStateTree& getStateTree() const noexcept { return state; }
    /** The user settings file that every instance of this user shares. */
    varnolt::UserSettingsFile& getSettings() noexcept { return appProperties; }
    /** The instance's number: 0 until the host first prepares it. Any thread. */
    int32_t getInstanceNumber() const noexcept { return uniqueId.load(); }
    /** What the host last told about the track the instance sits on. Message thread. */
    const TrackProperties& getTrackProperties() const noexcept { return trackProperties; }

    //==============================================================================
    // Local network mode: the picture endpoint and its DNS-SD announcement

    /** The endpoint that the phone app posts pictures to. */
    varnolt::LocalEndpoint& getLocalEndpoint() noexcept { return localEndpoint; }
    const varnolt::LocalEndpoint& getLocalEndpoint() const noexcept { return localEndpoint; }
    /** Queues the start of the endpoint on its own job thread. Any thread. */
    void enableLocalAsync() override;
    /** Queues the stop of the endpoint on its own job thread. Any thread. */
    void disableLocalAsync() override;
    /** Renames the instance; while listening only the announcement changes. Message thread. */
    void updateLocalTrackTitle (const juce::String& title);

private:
    /** A restored tree carries the number this instance announces, once it has one. */
    void stampOwnNumber (juce::ValueTree& restored) const noexcept;
    static BusesProperties stereoInOut();

    juce::AudioProcessorEditor* createEditorOnMessageThread() noexcept;
    juce::AudioProcessorEditor* createEditorFromAnyThread();
    void followTrackProperties (const TrackProperties& properties);
    varnolt::LocalEndpoint::Instance localEndpointLinks();

    /** What other threads post to the message thread (state changes, notifications) and the
        toasts. Declared before the rest so that it goes last; it only keeps a reference to state. */
    varnolt::ChangeNotifier changes { state };

    TrackProperties trackProperties;
    varnolt::InstanceStateTree state;
    varnolt::UserSettingsFile appProperties;
    varnolt::PictureStore pictureStore { appProperties, state, *this };
    // 0 until the host first prepares the instance; never changes after that.
    std::atomic<int32_t> uniqueId { 0 };
    varnolt::FileSystemWatcher fileWatcher;

    // Declared after everything it borrows, so that it stops its jobs before those go away.
    varnolt::CloudSession cloudSession { pictureStore.getDocumentLock(), pictureStore, *this, state, appProperties, *this };

    // After everything its links reach, so that it goes first.
    varnolt::LocalEndpoint localEndpoint { *this, localEndpointLinks() };

    juce::WeakReference<VarnoltAudioProcessor>::Master weakReferenceMaster;
    // The framework's weak references look for a member of this name.
    juce::WeakReference<VarnoltAudioProcessor>::Master& masterReference { weakReferenceMaster };
    friend class juce::WeakReference<VarnoltAudioProcessor>;

    varnolt::FreedMemory::LaterReturn freedMemoryReturn;

    // Writing and reading the host's blob; they only hold references to this processor.
    ProcessorSavedState savedStateAccess { *this };
    SavedState savedState { savedStateAccess };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnoltAudioProcessor)
};
