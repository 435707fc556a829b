#include "core/threads/MessageThreadTimer.h"

#include "core/threads/CallGate.h"
#include "core/threads/MessageThreadDeleter.h"

#include <juce_events/juce_events.h>

namespace varnolt
{
class MessageThreadTimer::Ticker final : public juce::Timer,
                                         public std::enable_shared_from_this<Ticker>
{
public:
    explicit Ticker (std::function<void()> fn) : callback (std::move (fn)) {}

    void timerCallback() override
    {
        // Kept for the call, as the callback may end its own timer. None is left once the owner
        // has ended it; its deletion is then on its way here, and the gate is closed.
        if (const auto kept = weak_from_this().lock())
            gate.pass (callback);
    }

    CallGate gate;

private:
    std::function<void()> callback;
};

MessageThreadTimer::MessageThreadTimer (std::function<void()> callback)
    : ticker (new Ticker (std::move (callback)), MessageThreadDeleter {})
{
}

MessageThreadTimer::~MessageThreadTimer()
{
    end();
}

void MessageThreadTimer::onMessageThread (std::function<void (Ticker&)> change)
{
    if (ticker == nullptr)
        return;

    // A change that arrives after end() finds the gate closed; the timer's deletion stops it.
    auto apply = [change = std::move (change)] (Ticker& t) {
        if (t.gate.isOpen())
            change (t);
    };

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr)
        return; // no message loop, no timers
    if (messageManager->isThisTheMessageThread())
        apply (*ticker);
    else
        juce::MessageManager::callAsync ([kept = ticker, apply = std::move (apply)] { apply (*kept); });
}

void MessageThreadTimer::start (int intervalMs)
{
    onMessageThread ([intervalMs] (Ticker& t) { t.startTimer (intervalMs); });
}

void MessageThreadTimer::stop()
{
    onMessageThread ([] (Ticker& t) { t.stopTimer(); });
}

void MessageThreadTimer::end()
{
    if (ticker == nullptr)
        return;
    ticker->gate.close();
    // The last holder deletes it on the message thread, which stops the framework's timer there.
    ticker.reset();
}

bool MessageThreadTimer::isRunning() const
{
    return ticker != nullptr && ticker->isTimerRunning();
}

int MessageThreadTimer::getInterval() const
{
    return ticker == nullptr ? 0 : ticker->getTimerInterval();
}
} // namespace varnolt
