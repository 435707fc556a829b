// What idle plug-in instances cost a host: N instances in one process, in local mode, prepared
// and fed by a fake audio thread at a realistic block rate. Reports the voluntary context
// switches per second that the instances add (per thread name), the threads and CPU they add, and
// how long closing them takes. Needs the system bus and avahi-daemon (tests/localnet/start-daemons.sh).

#include "core/VarnoltAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

std::string readFirstLine (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

struct ThreadSample
{
    std::string name;
    long long switches = 0;
};

/** Voluntary context switches of every thread of this process, by thread id. */
std::map<int, ThreadSample> sampleThreads()
{
    std::map<int, ThreadSample> result;
    const juce::File tasks ("/proc/self/task");
    for (const auto& entry : juce::RangedDirectoryIterator (tasks, false, "*", juce::File::findDirectories))
    {
        const auto tidText = entry.getFile().getFileName().toStdString();
        const auto base = "/proc/self/task/" + tidText;
        std::ifstream status (base + "/status");
        std::string line;
        ThreadSample sample { readFirstLine (base + "/comm"), 0 };
        if (std::atoi (tidText.c_str()) == (int) ::getpid())
            sample.name += " (main)";
        while (std::getline (status, line))
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
                sample.switches = std::atoll (line.c_str() + 24);
        result[std::atoi (tidText.c_str())] = sample;
    }
    return result;
}

double processCpuSeconds()
{
    std::istringstream stat (readFirstLine ("/proc/self/stat"));
    std::string field;
    // utime and stime are fields 14 and 15; the name (field 2) holds no blank here.
    long long utime = 0, stime = 0;
    for (int i = 1; i <= 15 && stat >> field; ++i)
    {
        if (i == 14) utime = std::atoll (field.c_str());
        if (i == 15) stime = std::atoll (field.c_str());
    }
    return (double) (utime + stime) / (double) ::sysconf (_SC_CLK_TCK);
}

struct Window
{
    std::map<std::string, double> wakeupsPerSecondByName;
    double wakeupsPerSecond = 0;
    double cpuPercent = 0;
    size_t threads = 0;
};

/** Wake-ups of the threads that live through the whole window, leaving out the given ones. */
Window measureWindow (std::chrono::milliseconds length, const std::vector<int>& excludedTids)
{
    const auto before = sampleThreads();
    const auto cpuBefore = processCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for (length);
    const auto after = sampleThreads();
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    const auto cpuAfter = processCpuSeconds();

    Window window;
    window.threads = after.size();
    for (const auto& [tid, sample] : after)
    {
        const auto found = before.find (tid);
        if (found == before.end() || std::find (excludedTids.begin(), excludedTids.end(), tid) != excludedTids.end())
            continue;
        const auto rate = (double) (sample.switches - found->second.switches) / seconds;
        window.wakeupsPerSecondByName[sample.name] += rate;
        window.wakeupsPerSecond += rate;
    }
    window.cpuPercent = 100.0 * (cpuAfter - cpuBefore) / seconds;
    return window;
}

void runOnMessageThread (std::function<void()> fn)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { fn(); done.signal(); });
    done.wait();
}

/** Calls processBlock of every instance once per block period, as a host's audio thread does. */
class FakeAudioThread
{
public:
    explicit FakeAudioThread (std::vector<std::unique_ptr<VarnoltAudioProcessor>>& processorsToRun)
        : processors (processorsToRun), thread ([this] { run(); })
    {
        while (tid.load() == 0)
            std::this_thread::yield();
    }

    ~FakeAudioThread()
    {
        running = false;
        thread.join();
    }

    int getTid() const { return tid.load(); }

private:
    void run()
    {
        tid = (int) ::syscall (SYS_gettid);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
        auto next = Clock::now();
        while (running)
        {
            for (auto& processor : processors)
                processor->processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    std::vector<std::unique_ptr<VarnoltAudioProcessor>>& processors;
    std::atomic<bool> running { true };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

bool waitForEndpoints (const std::vector<std::unique_ptr<VarnoltAudioProcessor>>& processors)
{
    const auto deadline = Clock::now() + 60s;
    for (const auto& processor : processors)
        while (processor->localServerPort.load() == 0)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (20ms);
        }
    return true;
}

void printTopContributors (const Window& with, const Window& without)
{
    std::map<std::string, double> added = with.wakeupsPerSecondByName;
    for (const auto& [name, rate] : without.wakeupsPerSecondByName)
        added[name] -= rate;
    for (const auto& [name, rate] : added)
        if (rate > 0.5 || rate < -0.5)
            std::printf ("      %-16s %+8.1f /s\n", name.c_str(), rate);
}

void measure (int instances, std::chrono::milliseconds window)
{
    const auto idleBefore = measureWindow (window, {});

    std::vector<std::unique_ptr<VarnoltAudioProcessor>> processors;
    runOnMessageThread ([&]
    {
        for (int i = 0; i < instances; ++i)
            processors.push_back (std::make_unique<VarnoltAudioProcessor>());
    });
    for (auto& processor : processors)
    {
        processor->setRateAndBufferSizeDetails (sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
    }

    double closingMs = 0;
    {
        FakeAudioThread audio (processors);
        if (! waitForEndpoints (processors))
            std::printf ("  (some endpoints did not start within 60 s)\n");
        std::this_thread::sleep_for (2s);

        const auto rolling = measureWindow (window, { audio.getTid() });
        const auto added = rolling.wakeupsPerSecond - idleBefore.wakeupsPerSecond;
        std::printf ("N=%-3d threads added %4d  wake-ups/s added %8.1f (%6.2f per instance)  CPU added %5.2f %%\n",
                     instances, (int) rolling.threads - (int) idleBefore.threads - 1, added, added / instances,
                     rolling.cpuPercent - idleBefore.cpuPercent);
        printTopContributors (rolling, idleBefore);
    }

    runOnMessageThread ([&]
    {
        const auto start = Clock::now();
        processors.clear();
        closingMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    });
    std::printf ("      closing: %.1f ms in all, %.2f ms per instance\n", closingMs, closingMs / instances);
    std::fflush (stdout);
}
} // namespace

int main (int argc, char** argv)
{
    // Settings and picture folders of the instances go to a private HOME.
    const auto home = juce::File::createTempFile ("varnolt-idle-bench");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    std::vector<int> counts;
    auto window = std::chrono::milliseconds (5000);
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg.rfind ("--window-ms=", 0) == 0)
            window = std::chrono::milliseconds (std::atoi (arg.c_str() + 12));
        else
            counts.push_back (std::atoi (arg.c_str()));
    }
    if (counts.empty())
        counts = { 1, 8, 32 };

    juce::ScopedJuceInitialiser_GUI juce;
    std::thread bench ([&]
    {
        for (const auto n : counts)
            measure (n, window);
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
    });
    juce::MessageManager::getInstance()->runDispatchLoop();
    bench.join();
    home.deleteRecursively();
    return 0;
}
