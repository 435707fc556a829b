// The same figures as the idle-instances benchmark, but with the built VST3 loaded N times by a
// host of our own, as a DAW loads it: the framework's VST3 client glue inside the module counts too.
// The host opens no editor, as a DAW does for tracks whose window is closed.

#include "ThreadWakeups.h"

#include <memory>

namespace
{
using namespace varnolt::bench;

juce::PluginDescription describeBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    runOnMessageThread ([&] { format.findAllTypesForFile (types, VARNOLT_VST3_BUNDLE); });
    if (types.size() != 1)
    {
        std::printf ("expected one plug-in in %s\n", VARNOLT_VST3_BUNDLE);
        std::exit (1);
    }
    return *types[0];
}

void measure (const juce::PluginDescription& description, int instances, std::chrono::milliseconds window)
{
    const auto idleBefore = measureWindow (window, {});

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    runOnMessageThread ([&] {
        juce::VST3PluginFormat format;
        for (int i = 0; i < instances; ++i)
        {
            juce::String error;
            auto plugin = format.createInstanceFromDescription (description, sampleRate, blockSize, error);
            if (plugin == nullptr)
            {
                std::printf ("could not instantiate: %s\n", error.toRawUTF8());
                std::exit (1);
            }
            plugins.push_back (std::move (plugin));
        }
    });
    std::vector<juce::AudioProcessor*> running;
    for (auto& plugin : plugins)
    {
        plugin->prepareToPlay (sampleRate, blockSize);
        running.push_back (plugin.get());
    }

    {
        FakeAudioThread audio (running);
        // The endpoints start in the background, and the module gives the host no way to ask;
        // then the pools' 10 s without jobs pass, after which their threads end.
        std::this_thread::sleep_for (13s + instances * 100ms);
        printRolling (instances, idleBefore, measureWindow (window, { audio.getTid() }));
    }

    timeClosing (instances, [&] {
        for (auto& plugin : plugins)
            plugin->releaseResources();
        plugins.clear();
    });
}
} // namespace

int main (int argc, char** argv)
{
    const Arguments arguments (argc, argv);
    return runWithMessageLoop ([&] {
        const auto description = describeBundle();
        for (const auto n : arguments.counts)
            measure (description, n, arguments.window);
    });
}
