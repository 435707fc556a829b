/*
 * Records every call to addChangeListener and removeChangeListener made while a
 * ChangeListenerCalls object exists. Each entry holds the broadcaster, the listener, whether it
 * was an add, and whether the calling thread held the message manager's lock. The linker's wrap
 * functions record the call and then forward it to the real function. One mutex guards the shared
 * record, which the constructor creates and the destructor deletes.
 */
#include "support/ChangeListenerCalls.h"

#include <mutex>
#include <utility>

namespace
{
std::mutex recordLock;
// This is null while no ChangeListenerCalls exists, and recordCall then drops the call.
std::vector<varnolt::test::ChangeListenerCalls::Call>* record = nullptr;

void recordCall (juce::ChangeBroadcaster* broadcaster, juce::ChangeListener* listener, bool added)
{
    const bool onMessageThread = juce::MessageManager::existsAndIsLockedByCurrentThread();
    const std::lock_guard<std::mutex> guard (recordLock);
    if (record != nullptr)
        record->push_back ({ broadcaster, listener, added, onMessageThread });
}
} // namespace

// The test programs are linked with --wrap for juce::ChangeBroadcaster::addChangeListener and
// removeChangeListener (their mangled names below): calls to them come here first.
extern "C"
{
    void __real__ZN4juce17ChangeBroadcaster17addChangeListenerEPNS_14ChangeListenerE (juce::ChangeBroadcaster*, juce::ChangeListener*);
    void __real__ZN4juce17ChangeBroadcaster20removeChangeListenerEPNS_14ChangeListenerE (juce::ChangeBroadcaster*, juce::ChangeListener*);

    void __wrap__ZN4juce17ChangeBroadcaster17addChangeListenerEPNS_14ChangeListenerE (juce::ChangeBroadcaster* broadcaster,
                                                                                      juce::ChangeListener* listener)
    {
        // The call is recorded first and then forwarded, so the listener is added exactly as
        // without the wrap.
        recordCall (broadcaster, listener, true);
        __real__ZN4juce17ChangeBroadcaster17addChangeListenerEPNS_14ChangeListenerE (broadcaster, listener);
    }

    void __wrap__ZN4juce17ChangeBroadcaster20removeChangeListenerEPNS_14ChangeListenerE (juce::ChangeBroadcaster* broadcaster,
                                                                                         juce::ChangeListener* listener)
    {
        recordCall (broadcaster, listener, false);
        __real__ZN4juce17ChangeBroadcaster20removeChangeListenerEPNS_14ChangeListenerE (broadcaster, listener);
    }
}

namespace varnolt::test
{
ChangeListenerCalls::ChangeListenerCalls()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    // Only one record may exist at a time, because a second instance would replace the vector of
    // the first.
    jassert (record == nullptr);
    record = new std::vector<Call>();
}

ChangeListenerCalls::~ChangeListenerCalls()
{
    const std::lock_guard<std::mutex> guard (recordLock);
    // The pointer is cleared under the lock, so no other thread can push to the vector while it is
    // being deleted.
    delete std::exchange (record, nullptr);
}

std::vector<ChangeListenerCalls::Call> ChangeListenerCalls::calls() const
{
    const std::lock_guard<std::mutex> guard (recordLock);
    // This returns a copy taken under the lock, so the caller can read it while other threads keep
    // recording.
    return *record;
}
} // namespace varnolt::test
