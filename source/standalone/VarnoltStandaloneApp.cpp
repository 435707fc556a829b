// The Standalone's application: the framework's plug-in window, plus what a desktop without a
// sound card needs. Built into the Standalone only; plug-in hosts never see it.
#include "plugin/VarnoltAudioProcessor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <optional>

namespace
{
/** Without an open audio device the framework never prepares the processor, so neither the
    instance number nor local mode would ever start. This prepares it as a host would. */
class DevicelessStart
{
public:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    static bool hasNoDevice (juce::StandalonePluginHolder& holder)
    {
        return holder.deviceManager.getCurrentAudioDevice() == nullptr;
    }

    /** Prepares a processor that no device has prepared; true when it did. Message thread. */
    static bool prepareIfNoDevice (juce::StandalonePluginHolder& holder)
    {
        auto* processor = dynamic_cast<VarnoltAudioProcessor*> (holder.processor.get());
        if (processor == nullptr || ! hasNoDevice (holder) || processor->getInstanceNumber() != 0)
            return false;

        // Devices open and close on this thread, so no audio callback races these calls. A device
        // chosen later prepares the processor again, which changes nothing after the first time.
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        std::cout << "Varnolt: no audio device is open; pictures work, audio needs a device (Options > Audio/MIDI Settings)" << std::endl;
        return true;
    }
};

/** Looks after the Standalone while it runs: prepares a processor that has no device (also one
    made anew by "Reset to default state"), keeps the window's title saying whether audio runs,
    and prints the local endpoint's port whenever it changes, so that scripts and users find it. */
class StandaloneWatch : private juce::Timer
{
public:
    using TitleSetter = std::function<void (bool deviceless)>;

    explicit StandaloneWatch (TitleSetter titleSetter) : setTitle (std::move (titleSetter))
    {
        timerCallback();
        startTimer (250);
    }

    ~StandaloneWatch() override { stopTimer(); }

private:
    void timerCallback() override
    {
        // Looked up every time: the holder replaces its processor on a reset.
        auto* holder = juce::StandalonePluginHolder::getInstance();
        if (holder == nullptr)
            return;

        DevicelessStart::prepareIfNoDevice (*holder);

        const auto deviceless = DevicelessStart::hasNoDevice (*holder);
        if (! titled.has_value() || *titled != deviceless)
        {
            titled = deviceless;
            setTitle (deviceless);
        }

        const auto* processor = dynamic_cast<VarnoltAudioProcessor*> (holder->processor.get());
        const auto port = processor != nullptr ? processor->getLocalEndpoint().getPort() : std::uint16_t {};
        if (port == announcedPort)
            return;
        announcedPort = port;
        if (port != 0)
            std::cout << "Varnolt: local mode receives pictures on port " << port << std::endl;
        else
            std::cout << "Varnolt: local mode stopped" << std::endl;
    }

    TitleSetter setTitle;
    std::optional<bool> titled;
    std::uint16_t announcedPort = 0;
};

class VarnoltStandaloneApp final : public juce::JUCEApplication
{
public:
    VarnoltStandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = JucePlugin_Name;
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
#endif
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override { return JucePlugin_Name; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
#if JUCE_LINUX || JUCE_BSD
        // The framework writes to the pipe of its web view helper; should the helper die, the
        // next write would end the whole application with SIGPIPE, and with it local mode and
        // every picture received since the last save.
        std::signal (SIGPIPE, SIG_IGN);
#endif

        auto holder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false);

        if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
        {
            std::cerr << "Varnolt: no display, so no window" << std::endl;
            headlessHolder = std::move (holder);
        }
        else
        {
            mainWindow = std::make_unique<juce::StandaloneFilterWindow> (
                getApplicationName(),
                juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                std::move (holder));
            mainWindow->setVisible (true);
        }

        watch = std::make_unique<StandaloneWatch> ([this] (bool deviceless) {
            if (mainWindow != nullptr)
                mainWindow->setName (getApplicationName() + (deviceless ? " (no audio device: pictures only)" : ""));
        });
    }

    void shutdown() override
    {
        watch.reset();
        // Saved before the window goes: the framework's web view can hang in its destructor when
        // its helper died, and the state must be on disk by then.
        if (headlessHolder != nullptr)
            headlessHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();
        appProperties.saveIfNeeded();
        headlessHolder.reset();
        mainWindow.reset();
        appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (headlessHolder != nullptr)
            headlessHolder->savePluginState();
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        // A dialog that is still open is closed first; the quit is asked again once it is gone.
        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    juce::ApplicationProperties appProperties;
    std::unique_ptr<juce::StandalonePluginHolder> headlessHolder;
    std::unique_ptr<juce::StandaloneFilterWindow> mainWindow;
    std::unique_ptr<StandaloneWatch> watch;
};
} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new VarnoltStandaloneApp(); }
