#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

struct _DNSServiceRef_t;

namespace jucey
{
/** One DNS-SD service registration. While registered, a "jucey_Bonjour" thread delivers the
    daemon's replies; destroying the object stops that thread and withdraws the announcement. */
class BonjourService
{
public:
    /** Called on the service's thread with the daemon's reply. */
    using RegistrationCallback = std::function<void (BonjourService&, juce::Result)>;

    BonjourService (const juce::String& regtype, const juce::String& name, const juce::String& domain);
    ~BonjourService();

    /** Registers with the daemon and, when it accepts, starts the thread that takes its replies.
        The port is in network byte order. */
    juce::Result registerService (RegistrationCallback callback, std::uint16_t portInNetworkOrder);

    /** As given, until the daemon's reply reports them (a name changed after a conflict, for
        instance). Any thread. */
    juce::String getRegtype() const;
    juce::String getName() const;
    juce::String getDomain() const;

private:
    static void handleRegisterReply (_DNSServiceRef_t* service, std::uint32_t flags, std::int32_t errorCode,
                                     const char* replyName, const char* replyRegtype, const char* replyDomain,
                                     void* context);

    struct Names
    {
        juce::String regtype, name, domain;
    };

    /** Guards the names and the callback, which the replies' thread reads and writes. */
    mutable std::mutex mutex;
    Names reported;

    class Pimpl;
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE (BonjourService)
};

/** The most bytes of UTF-8 that a DNS-SD instance name may hold (one DNS label). */
constexpr int maxInstanceNameBytes = 63;

/** name, cut to maxInstanceNameBytes at a character boundary when it is longer: the daemon
    refuses a longer name outright. */
juce::String fitToInstanceNameLimit (const juce::String& name);

/** Ok for 0, otherwise a failure whose text describes the DNS-SD error code. */
juce::Result bonjourErrorText (std::int32_t errorCode);
} // namespace jucey
