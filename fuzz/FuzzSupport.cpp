#include "FuzzSupport.h"

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace varnolt::fuzz
{
namespace
{
struct Environment
{
    juce::File home;
    std::thread messageThread;
    // Not a framework event: this outlives the framework, whose leak check would report one.
    std::promise<void> stopPosted;
    std::unique_ptr<VarnoltAudioProcessor> processor;
    std::once_flag processorMade;
};

Environment& environment()
{
    static Environment* instance = new Environment();
    return *instance;
}

void postAndWait (const std::function<void()>& fn)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        fn();
        return;
    }
    juce::WaitableEvent done;
    juce::MessageManager::callAsync ([&] { fn(); done.signal(); });
    done.wait();
}

/** At exit, while everything the processor used is still alive: each registration runs this
    before the destructors of statics made until then. The framework shuts down on its thread. */
void shutDown()
{
    static std::once_flag once;
    std::call_once (once, [] {
        auto& env = environment();
        postAndWait ([&env] { env.processor.reset(); });
        juce::MessageManager::callAsync ([] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        env.stopPosted.set_value();
        env.messageThread.join();
        env.home.deleteRecursively();
    });
}
} // namespace

void initialise()
{
    static std::once_flag once;
    std::call_once (once, [] {
        auto& env = environment();
        char folder[] = "/tmp/varnolt-fuzz-XXXXXX";
        if (mkdtemp (folder) == nullptr)
            std::abort();
        env.home = juce::File (folder);
        setenv ("HOME", folder, 1);
        setenv ("XDG_CONFIG_HOME", (env.home.getFullPathName() + "/.config").toRawUTF8(), 1);
        // Nothing listens there: a sync that starts fails at once instead of leaving the machine.
        setenv ("VARNOLT_SERVICE_URL", "http://127.0.0.1:9", 1);

        juce::WaitableEvent running;
        env.messageThread = std::thread ([&running, &env] {
            juce::ScopedJuceInitialiser_GUI framework;
            juce::MessageManager::callAsync ([&running] { running.signal(); });
            juce::MessageManager::getInstance()->runDispatchLoop();
            // The poster of the stop may still be inside the queue it posted to: the framework
            // shuts down, destroying that queue, only once the post has returned.
            env.stopPosted.get_future().wait();
        });
        running.wait();
        std::atexit (shutDown);
    });
}

void runOnMessageThread (const std::function<void()>& fn)
{
    initialise();
    postAndWait (fn);
    for (int round = 0; round < 3; ++round)
        postAndWait ([] {});
}

VarnoltAudioProcessor& processor()
{
    initialise();
    auto& env = environment();
    std::call_once (env.processorMade, [&env] {
        postAndWait ([&env] {
            env.processor = std::make_unique<VarnoltAudioProcessor>();
            auto* settings = env.processor->getSettings().getUserSettings();
            settings->setValue ("localSave", "0");
        });
        std::atexit (shutDown);
    });
    return *env.processor;
}

void forgetPictures (VarnoltAudioProcessor& p)
{
    auto& store = p.getPictureStore();
    const auto stored = store.storedIds();
    store.replaceDisplayPictures ({}, stored);
    store.replaceMetadata ({}, stored);
}
} // namespace varnolt::fuzz
