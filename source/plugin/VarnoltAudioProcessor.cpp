/*
 * A stereo pass-through processor whose audio path only silences output channels that have no
 * input; its work is in its state, its events and its cloud and local sessions. The constructor
 * wires the state to post through `changes` and to stamp restored trees with the instance's
 * number, then starts in local mode, signs in, writes the user settings and watches their folder.
 * `prepareToPlay` numbers the instance once and only then starts local mode and the projects sync.
 * The destructor stops delivery and file reports before it stops the sessions. Editors are built
 * on the message thread after any unfinished restore is retried.
 */
#include "plugin/VarnoltAudioProcessor.h"

#include "cloud/ServiceAddresses.h"
#include "editor/VarnoltAudioProcessorEditor.h"

namespace
{
using namespace varnolt;

// Tells the host that only non-parameter state changed, so the project counts as modified without
// any parameter being reported.
juce::AudioProcessor::ChangeDetails stateChangeOnly()
{
    return juce::AudioProcessor::ChangeDetails().withNonParameterStateChanged (true);
}
} // namespace

juce::AudioProcessor::BusesProperties VarnoltAudioProcessor::stereoInOut()
{
    // Both buses start stereo and enabled; isBusesLayoutSupported also lets a host switch both to
    // mono.
    return BusesProperties()
        .withInput ("Input", juce::AudioChannelSet::stereo(), true)
        .withOutput ("Output", juce::AudioChannelSet::stereo(), true);
}

VarnoltAudioProcessor::VarnoltAudioProcessor()
    : AudioProcessor (stereoInOut()),
      state (
          *this, [this] (std::function<void()> fn) { return postToMessageThread (std::move (fn)); },
          [this] (juce::ValueTree& restored) { stampOwnNumber (restored); })
{
    // Weak references are taken on pool and server threads: create the shared pointer up front.
    weakReferenceMaster.getSharedPointer (this);

    // Opens the user settings before the sign-in and the settings write below need them.
    appProperties.getUserSettings();

    // Gives the state an empty savedParams tree before anything below sets properties on it.
    state.treeState.state = juce::ValueTree (StateIds::savedParams);
    cloudSession.rescheduleTimer (true);

    // The tree and the session name local mode together; local mode itself starts only in
    // prepareToPlay, once the instance has its number.
    state.live().setProperty (StateIds::mode, toValue (Mode::local), nullptr);
    cloudSession.adoptMode (Mode::local);

    cloudSession.signInWithStoredToken();

    if (auto* settings = appProperties.getUserSettings())
        UserSettings::writeOnConstruction (*settings, juce::String (serviceBaseUrl()), juce::String (serviceWebSocketUrl()));

    fileWatcher.addFolder (UserSettings::settingsFolder());
    fileWatcher.addListener (this);
}

VarnoltAudioProcessor::~VarnoltAudioProcessor()
{
    // Hosts may destroy an instance on a thread of their own: first nothing that the message
    // thread runs for it starts any more, nor runs there right now.
    changes.stopDelivering();
    fileWatcher.stopReporting();

    cloudSession.stop();
    localEndpoint.stop();

    fileWatcher.removeListener (this);
    weakReferenceMaster.clear();
}

//==============================================================================
const juce::String VarnoltAudioProcessor::getName() const { return "Varnolt"; }

void VarnoltAudioProcessor::prepareToPlay (double, int)
{
    // nextInt (40000) yields 0 to 39999, so n lies in 10000 to 49999 and is never 0, the value
    // that means not yet numbered.
    const auto n = juce::Random::getSystemRandom().nextInt (40000) + 10000;

    int32_t expected = 0;
    // Succeeds only while uniqueId is still 0: the first prepare numbers the instance and runs the
    // start-up below, and every later prepare, such as one after a sample-rate change, returns
    // here.
    if (! uniqueId.compare_exchange_strong (expected, n))
        return;

    try
    {
        state.setProperty (StateIds::uniqueId, n);
        if (cloudSession.isInMode (Mode::local))
            enableLocalAsync();
        // One general change, then the toasts and pictures events, so an open page reads all three
        // again.
        triggerChange();
        triggerChange ("toasts");
        triggerChange ("pictures");
        cloudSession.startProjectsSync();
    }
    catch (...)
    {
        // Out of memory: the host plays on without what could not be queued.
    }
}

void VarnoltAudioProcessor::stampOwnNumber (juce::ValueTree& restored) const noexcept
{
    const auto number = uniqueId.load();
    // Before the first prepare the restored tree keeps the project's number; prepareToPlay writes
    // the instance's own number later.
    if (number == 0)
        return;
    try
    {
        restored.setProperty (StateIds::uniqueId, number, nullptr);
    }
    catch (...)
    {
        // No memory even for one property: the tree shows the project's number until the next restore.
    }
}

void VarnoltAudioProcessor::releaseResources() {}

void VarnoltAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto inputs = getTotalNumInputChannels();
    const auto outputs = getTotalNumOutputChannels();
    // Channels from the input count up to the output count have no input data and would otherwise
    // hold whatever the buffer held; with 1 input and 2 outputs, channel 1 is cleared and channel
    // 0 passes through.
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
    // A missing bus counts as disabled, which the mono or stereo check below rejects.
    const auto mainOutput = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                          : layouts.outputBuses.getReference (0);
    const auto mainInput = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                        : layouts.inputBuses.getReference (0);

    if (mainOutput != juce::AudioChannelSet::mono() && mainOutput != juce::AudioChannelSet::stereo())
        return false;

    // Input and output must match: mono with mono or stereo with stereo; a disabled input under a
    // stereo output is refused.
    return mainInput == mainOutput;
}

void VarnoltAudioProcessor::updateTrackProperties (const TrackProperties& properties)
{
    try
    {
        followTrackProperties (properties);
    }
    catch (...)
    {
        // Out of memory: the title stays as it was.
    }
}

void VarnoltAudioProcessor::followTrackProperties (const TrackProperties& properties)
{
    trackProperties = properties;

    const auto reported = properties.name.value_or (juce::String());
    state.changeLive ([this, reported] (juce::ValueTree& tree) {
        // A title the tree already holds, from the project or an earlier report, wins; the host's
        // name only fills an empty one, and "Track" is used when the host reports no name.
        if (tree.getProperty (StateIds::localTrackTitle).toString().isNotEmpty())
            return;
        tree.setProperty (StateIds::localTrackTitle, reported.isNotEmpty() ? reported : juce::String ("Track"), nullptr);
        // Hosts report the name when they like, also after the endpoint was announced: a phone
        // must not list a title that the instance does not hold.
        localEndpoint.followTrackTitleAsync();
    });
}

bool VarnoltAudioProcessor::isHostPlaying()
{
    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            return position->getIsPlaying() || position->getIsRecording();
    return false;
}

void VarnoltAudioProcessor::fileChanged (const juce::File&, FileSystemWatcher::FileSystemEvent)
{
    // Any event in the watched settings folder is handed to the cloud session, whatever the file.
    cloudSession.settingsFileChanged();
}

//==============================================================================
juce::AudioProcessorEditor* VarnoltAudioProcessor::createEditorOnMessageThread() noexcept
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The page shows the project whole, or says that it could not be opened.
    completeUnfinishedRestore();
    try
    {
        // The host owns the editor returned.
        return new VarnoltAudioProcessorEditor (*this);
    }
    catch (...)
    {
        // Out of memory, or no web view to be had: the host shows no editor.
        return nullptr;
    }
}

juce::AudioProcessorEditor* VarnoltAudioProcessor::createEditor()
{
    try
    {
        // Anything thrown while posting or waiting means no editor rather than an exception into
        // the host.
        return createEditorFromAnyThread();
    }
    catch (...)
    {
        return nullptr;
    }
}

juce::AudioProcessorEditor* VarnoltAudioProcessor::createEditorFromAnyThread()
{
    auto* messageManager = juce::MessageManager::getInstance();
    if (messageManager->isThisTheMessageThread())
        return createEditorOnMessageThread();

    struct Result
    {
        juce::WaitableEvent done;
        juce::AudioProcessorEditor* editor = nullptr;
    };
    // Shared so that the posted call and this thread each keep the result alive, whichever
    // finishes first.
    auto result = std::make_shared<Result>();

    const bool posted = juce::MessageManager::callAsync ([this, result] {
        result->editor = createEditorOnMessageThread();
        result->done.signal();
    });

    // When the call cannot be posted nothing would ever signal done, so no editor is returned
    // instead of waiting.
    if (! posted)
        return nullptr;

    // Blocks the host's thread until the message thread has built the editor or failed to.
    result->done.wait();
    return result->editor;
}

//==============================================================================
bool VarnoltAudioProcessor::postToMessageThread (std::function<void()> fn)
{
    // Goes through changes, which stops delivering once the destructor starts.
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
    // Triggered even when no settings file exists, so the page reads the value again either way.
    triggerChange();
}

void VarnoltAudioProcessor::notifyHostOfStateChange()
{
    // On the message thread the framework calls the host at once, and a host may be destroying
    // this instance on its own thread, holding its lock, while it waits for the running piece.
    CallGate::expectOutsideEveryPiece();
    updateHostDisplay (stateChangeOnly());
}

//==============================================================================
void VarnoltAudioProcessor::clearSelection (juce::ValueTree tree)
{
    // Goes through state.change, so the same steps apply to the live tree or to a private copy.
    state.change (tree, [] (juce::ValueTree& t) {
        for (const auto* id : { &StateIds::selectedUserAccountId, &StateIds::selectedProjectId,
                                &StateIds::selectedProjectTitle, &StateIds::selectedVersionId,
                                &StateIds::selectedVersionTitle, &StateIds::selectedTrackId,
                                &StateIds::selectedTrackTitle })
            t.setProperty (*id, juce::String(), nullptr);
    });
}

void VarnoltAudioProcessor::clearSelection()
{
    clearSelection (state.live());
}

void VarnoltAudioProcessor::resetPictureProperties (juce::ValueTree tree)
{
    state.change (tree, [] (juce::ValueTree& t) {
        // imageIndex goes back to 0 while pictures and positions are removed entirely.
        t.setProperty (StateIds::imageIndex, 0, nullptr);
        t.removeProperty (StateIds::pictures, nullptr);
        t.removeProperty (StateIds::positions, nullptr);
    });
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The host takes ownership of the processor returned.
    return new VarnoltAudioProcessor();
}
