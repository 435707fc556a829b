// What idle plug-in instances cost a host: N processors in one process, in local mode, prepared
// and fed by a fake audio thread at a realistic block rate. Reports the voluntary context
// switches per second that the instances add (per thread name), the threads and CPU they add, and
// how long closing them takes. Needs the system bus and avahi-daemon (tests/localnet/start-daemons.sh).

#include "ThreadWakeups.h"

#include "plugin/VarnoltAudioProcessor.h"

#include <memory>

namespace
{
using namespace varnolt::bench;

bool waitForEndpoints (const std::vector<std::unique_ptr<VarnoltAudioProcessor>>& processors)
{
    const auto deadline = Clock::now() + 60s;
    for (const auto& processor : processors)
        while (processor->getLocalEndpoint().getPort() == 0)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (20ms);
        }
    return true;
}

void measure (int instances, std::chrono::milliseconds window)
{
    const auto idleBefore = measureWindow (window, {});

    std::vector<std::unique_ptr<VarnoltAudioProcessor>> processors;
    runOnMessageThread ([&] {
        for (int i = 0; i < instances; ++i)
            processors.push_back (std::make_unique<VarnoltAudioProcessor>());
    });
    std::vector<juce::AudioProcessor*> running;
    for (auto& processor : processors)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        running.push_back (processor.get());
    }

    {
        FakeAudioThread audio (running);
        if (! waitForEndpoints (processors))
            std::printf ("  (some endpoints did not start within 60 s)\n");
        // Past the pools' 10 s without jobs, after which their threads end.
        std::this_thread::sleep_for (12s);
        printRolling (instances, idleBefore, measureWindow (window, { audio.getTid() }));
    }

    timeClosing (instances, [&] { processors.clear(); });
}
} // namespace

int main (int argc, char** argv)
{
    const Arguments arguments (argc, argv);
    return runWithMessageLoop ([&] {
        for (const auto n : arguments.counts)
            measure (n, arguments.window);
    });
}
