#pragma once

#include "core/FileSystemWatcher.h"
#include "core/InstanceStateTree.h"
#include "core/PictureMaps.h"
#include "core/ToastQueue.h"
#include "core/UserSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>

/** The plug-in instance: passes audio through and owns everything else of the instance. */
class VarnoltAudioProcessor final : public juce::AudioProcessor,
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
    void triggerChange();
    /** Tells the editor that the named part changed ("toasts", "pictures", "picturesHD", "projects"). */
    void triggerChange (const char* eventName);
    /** Queues a toast for the page without notifying. */
    void pushToast (nlohmann::json toast);
    /** Moves every queued toast out, oldest first (the editor, on "toasts"). */
    std::vector<nlohmann::json> takeToasts();

    /** Empties the seven selection properties of the given tree (the live tree or a private copy). */
    void clearSelection (juce::ValueTree tree);
    /** Resets the picture properties that older versions kept in the tree. */
    void resetPictureProperties (juce::ValueTree tree);
    /** Forgets every picture of the instance. */
    void clearPictures();

    /** Runs fn on the message thread unless this processor is gone by then. */
    bool postToMessageThread (std::function<void()> fn);

    /** Tells the host that the state changed without touching a parameter. */
    void notifyHostOfStateChange();

    //==============================================================================
    TrackProperties trackProperties;
    varnolt::InstanceStateTree state;
    juce::String pendingLocalFolderName;
    varnolt::UserSettingsFile appProperties;
    nlohmann::json status;
    varnolt::ToastQueue toasts;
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
    juce::ThreadPool jobsPool { 1 };
    juce::ThreadPool picturesPool { 2 };
    juce::CriticalSection documentLock;

    /** The status document's fixed starting text. */
    static const char* const initialStatusText;

private:
    static BusesProperties stereoInOut();
    void writeTriggerOnMessageThread (const juce::var& value);
    juce::AudioProcessorEditor* createEditorOnMessageThread();

    juce::WeakReference<VarnoltAudioProcessor>::Master weakReferenceMaster;
    // The framework's weak references look for a member of this name.
    juce::WeakReference<VarnoltAudioProcessor>::Master& masterReference { weakReferenceMaster };
    friend class juce::WeakReference<VarnoltAudioProcessor>;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VarnoltAudioProcessor)
};
