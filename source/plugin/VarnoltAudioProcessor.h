#pragma once

#include "cloud/HttpRequest.h"
#include "core/FileSystemWatcher.h"
#include "core/InstanceEvents.h"
#include "core/ChangeNotifier.h"
#include "core/InstanceStateTree.h"
#include "core/OnDemandThreadPool.h"
#include "core/PictureMaps.h"
#include "core/UserSettings.h"
#include "localnet/BonjourService.h"
#include "localnet/LocalHttpServer.h"
#include "plugin/ProcessorSavedState.h"
#include "plugin/SavedState.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>
#include <ostream>
#include <thread>

/** The plug-in instance: passes audio through and owns everything else of the instance. */
class VarnoltAudioProcessor final : public juce::AudioProcessor,
                                    public varnolt::InstanceEvents,
                                    public varnolt::FileSystemWatcher::Listener,
                                    public juce::Timer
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
    void updateTrackProperties (const TrackProperties& properties) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void fileChanged (const juce::File& file, varnolt::FileSystemWatcher::FileSystemEvent event) override;
    void timerCallback() override;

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
    void clearPictures();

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
    // Pictures of local mode

    /** Decodes a picture from a data URL, turns it upright, writes the received bytes into the
        picture folder when local saving is on, scales it down when asked and files it with its
        metadata. False when the data URL holds no picture. Any thread but the audio thread.
        Throws nlohmann::json::type_error for a "description" that is neither text nor null. */
    bool addPicture (const juce::String& id, const juce::String& dataUrl, nlohmann::json metadata);
    /** addPicture for a picture the user picked in the page, with its toasts and notifications. */
    bool addPictureFromPage (const juce::String& id, const juce::String& dataUrl);

    /** Turns a picture and its files a quarter turn. Message thread. */
    void rotatePicture (const juce::String& id, bool clockwise);
    /** Removes a picture, closes the gap in the positions and deletes its files. Message thread. */
    void deletePicture (const juce::String& id);
    /** Moves a picture to another display position. Message thread. */
    void movePicture (const juce::String& id, int32_t newPosition);
    /** Sets a picture's description; an empty text removes it. Message thread. */
    void setPictureDescription (const juce::String& id, const juce::String& text);

    /** The name of this instance's picture folder; made once, and kept in the state, when persist
        is true and the instance has none yet. */
    juce::String getLocalFolderName (bool persist);
    /** The path of this instance's picture folder (the root setting + "/" + the folder name). */
    juce::String getLocalSaveFolder (bool persist);
    /** Reads the full-size pictures back from their files after a restore. */
    void reloadLocalPictures();
    /** The local-pictures document for the page, or null in cloud mode or without pictures.
        Message thread. */
    nlohmann::json buildLocalPicturesJson();

    //==============================================================================
    // Cloud mode: the service client, sign-in, selection, edits and downloads

    /** Chooses the sync timer's base interval and restarts it with a fresh jitter when needed. */
    void rescheduleTimer (bool force);
    /** Whether the host's play head says playing or recording. */
    bool isHostPlaying();

    /** Adopts a projects document from a sync. Message thread. */
    void setProjects (nlohmann::json document);

    /** Stores the sign-in token and confirms it with the service. */
    void setUserToken (const juce::String& token);
    /** Queues a user sync with the token. */
    void startUserSync (const juce::String& token);
    /** Signs out and clears the stored token. Message thread. */
    void logout();
    void clearUserStateProperties (juce::ValueTree tree);
    /** Forgets the signed-in user (the stored token stays). Any thread. */
    void resetUser();
    /** Whether the held cloud selection belongs to another account than the signed-in one. Any thread. */
    void updateSelectedAccount();
    bool canChangeMode();
    /** Switches between cloud (1) and local (2) mode. Message thread. */
    void setMode (int newMode);

    /** The project's version with the greatest "inserted_at". Throws the JSON library's type
        error for an "inserted_at" that is not text. */
    std::optional<juce::String> latestVersionId (const juce::String& projectId);
    void selectTrack (const juce::String& trackId);
    void selectProject (const juce::String& projectId);

    /** The edits on the service; they block the message thread for the request. */
    bool createProject (const juce::String& title);
    bool createTrack (const juce::String& title);
    void updateCloudPictureDescription (const juce::String& pictureId, const juce::String& description);

    /** Brings the picture maps in step with the selected track. Message thread. */
    void syncPicturesFromSelectedTrack();
    /** Queues the download of a cloud picture unless it is already on its way. Message thread. */
    void downloadPicture (const juce::String& pictureId);

    /** Queues the download of a picture pushed through the service channel. Message thread. */
    void addLocalPictureFromWebsocket (const juce::var& message);

    /** Queues a projects sync on the job pool. */
    void startProjectsSync();
    /** Construction: a stored token signs in, else the template's "Authorization" is empty. */
    void signInWithStoredToken();

    /** Shared by every request to the service; guarded by documentLock. */
    varnolt::HttpRequest requestTemplate;

private:
    /** What other threads post to the message thread (state changes, notifications) and the
        toasts. Declared before the rest so that it goes last; it only keeps a reference to state. */
    varnolt::ChangeNotifier changes { state };

public:
    //==============================================================================
    TrackProperties trackProperties;
    varnolt::InstanceStateTree state;
    juce::String pendingLocalFolderName;
    varnolt::UserSettingsFile appProperties;
    nlohmann::json status;
    nlohmann::json user;
    nlohmann::json projects;
    varnolt::PictureMap<juce::Image> pictureImages;
    varnolt::PictureMap<juce::Image> pictureImagesHD;
    varnolt::PictureMap<juce::String> cachedPictures;
    varnolt::PictureMap<juce::String> cachedPicturesHD;
    varnolt::PictureMap<varnolt::PictureMeta> picturesMetadata;
    std::atomic<int32_t> uniqueId { 0 };
    std::atomic<int32_t> mode { 0 };
    std::atomic<int32_t> currentSyncInterval { 0 };
    varnolt::FileSystemWatcher fileWatcher;
    // Their threads start with their first job and end after a while without one: an instance
    // that never downloads a picture holds no picture threads, an idle one no job thread.
    varnolt::OnDemandThreadPool jobsPool { 1 };
    varnolt::OnDemandThreadPool picturesPool { 2 };
    juce::CriticalSection documentLock;

    //==============================================================================
    // Local network mode: the picture endpoint and its DNS-SD announcement

    /** Starts the endpoint on the first free port from 9000 and announces it; blocks for up to
        2 seconds per attempt. Jobs pool thread (or the destroying thread). */
    void enableLocal();
    /** Withdraws the announcement and stops the endpoint. Never the server thread. */
    void disableLocal();
    /** Queues enableLocal on the jobs pool. Any thread. */
    void enableLocalAsync();
    /** Queues disableLocal on the jobs pool. Any thread. */
    void disableLocalAsync();
    /** Renames the instance; while listening only the announcement changes. Message thread. */
    void updateLocalTrackTitle (const juce::String& title);
    /** Handles one POST "/picture" body and writes the whole reply. The server thread. */
    void handlePicturePost (const std::string& body, std::ostream& reply);

    std::optional<jucey::BonjourService> bonjourService;
    std::optional<varnolt::LocalHttpServer> localServer;
    std::optional<std::thread> localServerThread;
    // Atomic so that other threads may read it; written only by the jobs pool and the destructor.
    std::atomic<std::uint16_t> localServerPort { 0 };

    /** The status document's fixed starting text. */
    static const char* const initialStatusText;

private:
    static BusesProperties stereoInOut();
    juce::String readSetting (const juce::String& key, const juce::String& defaultValue);
    bool isSettingOn (const juce::String& key);
    bool localPictureFilesEnabled();
    void writeReceivedPictureFile (const juce::String& id, const juce::MemoryBlock& bytes);
    void rotateLocalPictureFiles (const juce::String& id, int orientation);
    void deleteLocalPictureFiles (const juce::String& id);

    juce::AudioProcessorEditor* createEditorOnMessageThread();
    void enableBonjour (std::uint16_t port);
    void queueLocalJob (std::function<void (VarnoltAudioProcessor&)> job);

    juce::WeakReference<VarnoltAudioProcessor>::Master weakReferenceMaster;
    // The framework's weak references look for a member of this name.
    juce::WeakReference<VarnoltAudioProcessor>::Master& masterReference { weakReferenceMaster };
    friend class juce::WeakReference<VarnoltAudioProcessor>;

    // Writing and reading the host's blob; they only hold references to this processor.
    ProcessorSavedState savedStateAccess { *this };
    SavedState savedState { savedStateAccess };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnoltAudioProcessor)
};
