#pragma once

// Measuring what idle plug-in instances cost a host process: voluntary context switches per
// thread (each one a sleep ended by a wake-up), threads, CPU, and a fake audio thread.

#include <juce_audio_processors/juce_audio_processors.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace varnolt::bench
{
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

inline std::string readFirstLine (const std::string& path)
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
inline std::map<int, ThreadSample> sampleThreads()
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

inline double processCpuSeconds()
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
inline Window measureWindow (std::chrono::milliseconds length, const std::vector<int>& excludedTids)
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

inline void runOnMessageThread (std::function<void()> fn)
{
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { fn(); done.signal(); });
    done.wait();
}

/** Calls processBlock of every instance once per block period, as a host's audio thread does. */
class FakeAudioThread
{
public:
    explicit FakeAudioThread (std::vector<juce::AudioProcessor*> processorsToRun)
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
            for (auto* processor : processors)
                processor->processBlock (buffer, midi);
            next += period;
            std::this_thread::sleep_until (next);
        }
    }

    std::vector<juce::AudioProcessor*> processors;
    std::atomic<bool> running { true };
    std::atomic<int> tid { 0 };
    std::thread thread;
};

/** Runs the message loop on this (main) thread and the measurement on another; HOME is a private
    temporary folder, so settings and picture folders never touch the user's. */
inline int runWithMessageLoop (std::function<void()> measurement)
{
    const auto home = juce::File::createTempFile ("varnolt-idle-bench");
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    {
        juce::ScopedJuceInitialiser_GUI juce;
        std::thread worker ([&] {
            measurement();
            juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        });
        juce::MessageManager::getInstance()->runDispatchLoop();
        worker.join();
    }
    home.deleteRecursively();
    return 0;
}

/** The instance counts and the window length from the command line. */
struct Arguments
{
    std::vector<int> counts { 1, 8, 32 };
    std::chrono::milliseconds window { 5000 };

    Arguments (int argc, char** argv)
    {
        std::vector<int> given;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            if (arg.rfind ("--window-ms=", 0) == 0)
                window = std::chrono::milliseconds (std::atoi (arg.c_str() + 12));
            else
                given.push_back (std::atoi (arg.c_str()));
        }
        if (! given.empty())
            counts = given;
    }
};

/** The thread names whose wake-ups changed by more than half a wake-up per second. */
inline void printTopContributors (const Window& with, const Window& without)
{
    std::map<std::string, double> added = with.wakeupsPerSecondByName;
    for (const auto& [name, rate] : without.wakeupsPerSecondByName)
        added[name] -= rate;
    for (const auto& [name, rate] : added)
        if (rate > 0.5 || rate < -0.5)
            std::printf ("      %-24s %+8.1f /s\n", name.c_str(), rate);
}

/** Runs close on the message thread, where hosts delete plug-ins, and prints how long it took. */
inline void timeClosing (int instances, std::function<void()> close)
{
    double closingMs = 0;
    runOnMessageThread ([&] {
        const auto start = Clock::now();
        close();
        closingMs = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
    });
    std::printf ("      closing: %.1f ms in all, %.2f ms per instance\n", closingMs, closingMs / instances);
    std::fflush (stdout);
}

/** Prints the figures of one rolling window against the idle window before the instances. */
inline void printRolling (int instances, const Window& idleBefore, const Window& rolling)
{
    const auto added = rolling.wakeupsPerSecond - idleBefore.wakeupsPerSecond;
    std::printf ("N=%-3d threads added %4d  wake-ups/s added %8.1f (%6.2f per instance)  CPU added %5.2f %%\n",
                 instances, (int) rolling.threads - (int) idleBefore.threads - 1, added, added / instances,
                 rolling.cpuPercent - idleBefore.cpuPercent);
    printTopContributors (rolling, idleBefore);
}
} // namespace varnolt::bench
