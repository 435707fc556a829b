#include "plugin/VarnoltAudioProcessor.h"

#include "editor/VarnoltAudioProcessorEditor.h"

namespace
{
using namespace varnolt;

/** Tells every job of the pool to stop and waits until none is left, queued or running. Each job
    ends soon after it is told (its transfers look at the flag about once a second), so this wait is
    short; it has no time limit because giving up would leave the pool's destructor to stop a busy
    thread by force, which ends the host. Jobs queued meanwhile by a finishing job go the same way. */
void endAllJobs (OnDemandThreadPool& pool)
{
    while (! pool.removeAllJobs (true, 1000) || pool.getNumJobs() > 0)
    {
    }
}

juce::AudioProcessor::ChangeDetails stateChangeOnly()
{
    return juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true);
}
} // namespace

juce::AudioProcessor::BusesProperties VarnoltAudioProcessor::stereoInOut()
{
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

const char* const VarnoltAudioProcessor::initialStatusText = R"({"status": {
    "internet": true, "logged": false, "userAccountId": null, "userId": null, "userEmail": null,
    "fromAnotherAccount": false, "selectedProjectNotFound": false, "selectedVersionNotFound": false,
    "selectedTrackNotFound": false, "lastSync": null, "localLanConnected": false }})";

VarnoltAudioProcessor::VarnoltAudioProcessor()
    : AudioProcessor (stereoInOut()),
      state (*this, [this] (std::function<void()> fn) { return postToMessageThread (std::move (fn)); })
{
    // Weak references are taken on pool and server threads: create the shared pointer up front.
    weakReferenceMaster.getSharedPointer (this);

    appProperties.getUserSettings();
    requestTemplate.headers.set ("Content-Type", "application/json");

    state.treeState.state = juce::ValueTree (StateIds::savedParams);
    status = nlohmann::json::parse (initialStatusText);
    rescheduleTimer (true);

    state.live().setProperty (StateIds::mode, 2, nullptr);
    mode = 2;

    signInWithStoredToken();

    if (auto* settings = appProperties.getUserSettings())
        UserSettings::writeOnConstruction (*settings);

    fileWatcher.addFolder (UserSettings::settingsFolder());
    fileWatcher.addListener (this);
}

VarnoltAudioProcessor::~VarnoltAudioProcessor()
{
    stopTimer();
    // Both pools are told at once, so that their jobs wind down together rather than in turn.
    jobsPool.removeAllJobs (true, 0);
    picturesPool.removeAllJobs (true, 0);
    endAllJobs (jobsPool);
    endAllJobs (picturesPool);
    stopTimer();
    disableLocal();

    fileWatcher.removeListener (this);
    changes.stopDelivering();
    weakReferenceMaster.clear();
}

//==============================================================================
const juce::String VarnoltAudioProcessor::getName() const { return "Varnolt"; }

void VarnoltAudioProcessor::prepareToPlay (double, int)
{
    const auto n = juce::Random::getSystemRandom().nextInt (40000) + 10000;

    int32_t expected = 0;
    if (! uniqueId.compare_exchange_strong (expected, n))
        return;

    state.setProperty (StateIds::uniqueId, n);
    if (mode.load() == 2)
        enableLocalAsync();
    triggerChange();
    triggerChange ("toasts");
    triggerChange ("pictures");
    startProjectsSync();
}

void VarnoltAudioProcessor::releaseResources() {}

void VarnoltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto inputs = getTotalNumInputChannels();
    const auto outputs = getTotalNumOutputChannels();
    for (auto channel = inputs; channel < outputs; ++channel)
        buffer.clear (channel, 0, buffer.getNumSamples());
}

double VarnoltAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool VarnoltAudioProcessor::acceptsMidi() const { return false; }
bool VarnoltAudioProcessor::producesMidi() const { return false; }
bool VarnoltAudioProcessor::isMidiEffect() const { return false; }
bool VarnoltAudioProcessor::hasEditor() const { return true; }
int VarnoltAudioProcessor::getNumPrograms() { return 1; }
int VarnoltAudioProcessor::getCurrentProgram() { return 0; }
void VarnoltAudioProcessor::setCurrentProgram (int) {}
const juce::String VarnoltAudioProcessor::getProgramName (int) { return {}; }
void VarnoltAudioProcessor::changeProgramName (int, const juce::String&) {}

bool VarnoltAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOutput = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                          : layouts.outputBuses.getReference (0);
    const auto mainInput = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                        : layouts.inputBuses.getReference (0);

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    return mainInput == mainOutput;
}

void VarnoltAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    trackProperties = properties;

    const auto reported = properties.name.value_or (juce::String());
    state.changeLive ([reported] (juce::ValueTree& tree)
    {
        if (tree.getProperty (StateIds::localTrackTitle).toString().isNotEmpty())
            return;
        tree.setProperty (StateIds::localTrackTitle, reported.isNotEmpty() ? reported : juce::String ("Track"), nullptr);
    });
}

//==============================================================================
juce::AudioProcessorEditor* VarnoltAudioProcessor::createEditorOnMessageThread()
{
    JUCE_ASSERT_MESSAGE_THREAD
    return new VarnoltAudioProcessorEditor (*this);
}

juce::AudioProcessorEditor* VarnoltAudioProcessor::createEditor()
{
    auto* messageManager = juce::MessageManager::getInstance();
    if (messageManager->isThisTheMessageThread())
        return createEditorOnMessageThread();

    struct Result
    {
        juce::WaitableEvent done;
        juce::AudioProcessorEditor* editor = nullptr;
    };
    auto result = std::make_shared<Result>();

    const bool posted = juce::MessageManager::callAsync ([this, result]
    {
        result->editor = createEditorOnMessageThread();
        result->done.signal();
    });

    if (! posted)
        return nullptr;

    result->done.wait();
    return result->editor;
}

//==============================================================================
bool VarnoltAudioProcessor::postToMessageThread (std::function<void()> fn)
{
    return changes.postToMessageThread (std::move (fn));
}

bool VarnoltAudioProcessor::postMessage (juce::ReferenceCountedObjectPtr<juce::CallbackMessage> message)
{
    return changes.postMessage (std::move (message));
}

void VarnoltAudioProcessor::triggerChange (const char* eventName)
{
    changes.triggerChange (eventName);
}

void VarnoltAudioProcessor::triggerChange()
{
    changes.triggerChange();
}

void VarnoltAudioProcessor::pushToast (nlohmann::json toast)
{
    changes.pushToast (std::move (toast));
}

std::vector<nlohmann::json> VarnoltAudioProcessor::takeToasts()
{
    return changes.takeToasts();
}

void VarnoltAudioProcessor::setAppProperty (const juce::String& key, const juce::String& value)
{
    if (auto* settings = appProperties.getUserSettings())
        settings->setValue (key, value);
    triggerChange();
}

void VarnoltAudioProcessor::notifyHostOfStateChange()
{
    updateHostDisplay (stateChangeOnly());
}

//==============================================================================
void VarnoltAudioProcessor::clearSelection (juce::ValueTree tree)
{
    state.change (tree, [] (juce::ValueTree& t)
    {
        for (const auto* id : { &StateIds::selectedUserAccountId, &StateIds::selectedProjectId,
                                &StateIds::selectedProjectTitle, &StateIds::selectedVersionId,
                                &StateIds::selectedVersionTitle, &StateIds::selectedTrackId,
                                &StateIds::selectedTrackTitle })
            t.setProperty (*id, juce::String(), nullptr);
    });
}

void VarnoltAudioProcessor::resetPictureProperties (juce::ValueTree tree)
{
    state.change (tree, [] (juce::ValueTree& t)
    {
        t.setProperty (StateIds::imageIndex, 0, nullptr);
        t.removeProperty (StateIds::pictures, nullptr);
        t.removeProperty (StateIds::positions, nullptr);
    });
}

void VarnoltAudioProcessor::clearPictures()
{
    state.changeLive ([] (juce::ValueTree& t)
    {
        t.setProperty (StateIds::imageIndex, 0, nullptr);
        t.removeProperty (StateIds::pictures, nullptr);
        t.removeProperty (StateIds::metadata, nullptr);
    });

    {
        const juce::ScopedLock lock (documentLock);
        picturesMetadata.clear();
        pictureImages.clear();
        pictureImagesHD.clear();
        cachedPictures.clear();
        cachedPicturesHD.clear();
    }

    triggerChange();
    triggerChange ("pictures");
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new VarnoltAudioProcessor();
}
