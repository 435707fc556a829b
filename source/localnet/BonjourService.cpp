#include "localnet/BonjourService.h"

#include "localnet/CloseOnExecForNewPipesAndSockets.h"

#include <dns_sd.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

namespace jucey
{
namespace
{
static_assert (std::is_same_v<DNSServiceFlags, std::uint32_t> && std::is_same_v<DNSServiceErrorType, std::int32_t>,
               "the reply handler's declaration must match DNSServiceRegisterReply");
} // namespace

/** Waits for the daemon's replies to one registration and hands them to the library, which calls
    the reply handler on this thread. Owns the service reference and releases it once the thread
    has ended. The thread sleeps in poll() until the daemon writes or it is told to stop, so an
    idle registration costs no wake-ups and stopping it does not wait for a time-out. */
class BonjourDnsService final : public juce::Thread
{
public:
    explicit BonjourDnsService (DNSServiceRef serviceToOwn)
        : juce::Thread ("jucey_Bonjour"),
          service (serviceToOwn),
          wakeFd (::eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC))
    {
    }

    ~BonjourDnsService() override
    {
        requestStop();
        // Never by force: a killed thread aborts the host. The wake-up ends the poll at once, so
        // this waits no longer than one reply takes the library to process.
        stopThread (-1);
        DNSServiceRefDeallocate (std::exchange (service, nullptr));
        if (wakeFd >= 0)
            ::close (wakeFd);
    }

    /** Tells the thread to end without waiting for it; any thread. */
    void requestStop()
    {
        signalThreadShouldExit();
        const std::uint64_t one = 1;
        if (wakeFd >= 0)
            [[maybe_unused]]
            const auto written = ::write (wakeFd, &one, sizeof (one));
    }

    void run() override
    {
        const int fd = DNSServiceRefSockFD (service);
        bool connected = fd >= 0;

        while (! threadShouldExit())
        {
            // poll rather than select: a host may hold more descriptors than an fd_set can name.
            // A broken connection stays readable: after one, only the wake-up is waited for.
            pollfd entries[2] = { { wakeFd, POLLIN, 0 }, { connected ? fd : -1, POLLIN, 0 } };
            // Without a wake-up descriptor the stop flag is looked at now and then instead.
            const int timeoutMs = wakeFd >= 0 ? -1 : 100;
            const int ready = ::poll (entries, 2, timeoutMs);

            if (ready < 0 && errno != EINTR)
                wait (100);

            if (ready <= 0 || threadShouldExit() || entries[0].revents != 0)
                continue;

            if ((entries[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0)
                connected = DNSServiceProcessResult (service) == kDNSServiceErr_NoError;
        }
    }

private:
    DNSServiceRef service = nullptr;
    const int wakeFd;

    JUCE_DECLARE_NON_COPYABLE (BonjourDnsService)
};

class BonjourService::Pimpl
{
public:
    Pimpl() { TXTRecordCreate (&txtRecord, 0, nullptr); }

    ~Pimpl()
    {
        // The thread goes first: the reply handler must never run on a half-destroyed object.
        serviceThread.reset();
        callback = nullptr;
        TXTRecordDeallocate (&txtRecord);
    }

    void startThread (DNSServiceRef service)
    {
        auto next = std::make_unique<BonjourDnsService> (service);
        next->startThread();
        std::swap (serviceThread, next);
        // next now holds the previous thread, whose registration is withdrawn as it goes.
    }

    TXTRecordRef txtRecord {};
    RegistrationCallback callback;
    std::unique_ptr<BonjourDnsService> serviceThread;
};

BonjourService::BonjourService (const juce::String& regtypeToUse, const juce::String& nameToUse, const juce::String& domainToUse)
    : reported { regtypeToUse, nameToUse, domainToUse },
      pimpl (std::make_unique<Pimpl>())
{
}

BonjourService::~BonjourService()
{
    // The reply handler reaches the private part through pimpl: stop its thread while pimpl
    // still points there.
    pimpl->serviceThread.reset();
    pimpl.reset();
}

juce::Result BonjourService::registerService (RegistrationCallback callback, std::uint16_t portInNetworkOrder)
{
    // A previous registration's thread may be delivering a reply meanwhile.
    Names names;
    {
        const std::lock_guard<std::mutex> lock (mutex);
        pimpl->callback = std::move (callback);
        names = reported;
    }

    DNSServiceRef service = nullptr;
    std::optional<CloseOnExecForNewPipesAndSockets> closeOnExec;
    closeOnExec.emplace();
    const auto error = DNSServiceRegister (&service, 0, 0,
                                           names.name.isEmpty() ? nullptr : names.name.toRawUTF8(),
                                           names.regtype.toRawUTF8(),
                                           names.domain.isEmpty() ? nullptr : names.domain.toRawUTF8(),
                                           nullptr,
                                           portInNetworkOrder,
                                           TXTRecordGetLength (&pimpl->txtRecord),
                                           TXTRecordGetBytesPtr (&pimpl->txtRecord),
                                           &BonjourService::handleRegisterReply,
                                           this);
    closeOnExec.reset();
    if (error == kDNSServiceErr_NoError)
        if (const int fd = DNSServiceRefSockFD (service); fd >= 0)
            CloseOnExecForNewPipesAndSockets::setCloseOnExec (fd);

    auto result = bonjourErrorText (error);
    if (result.wasOk())
        pimpl->startThread (service);
    return result;
}

void BonjourService::handleRegisterReply (_DNSServiceRef_t*, std::uint32_t, std::int32_t errorCode,
                                          const char* replyName, const char* replyRegtype, const char* replyDomain,
                                          void* context)
{
    if (context == nullptr)
        return;

    auto& self = *static_cast<BonjourService*> (context);
    RegistrationCallback callback;
    {
        // Other threads may read the names or register again while this thread writes them.
        const std::lock_guard<std::mutex> lock (self.mutex);
        self.reported.name = juce::String::fromUTF8 (replyName != nullptr ? replyName : "");
        self.reported.regtype = juce::String::fromUTF8 (replyRegtype != nullptr ? replyRegtype : "");
        self.reported.domain = juce::String::fromUTF8 (replyDomain != nullptr ? replyDomain : "");
        callback = self.pimpl->callback;
    }

    // Called without the lock, so that the callback may read the names.
    if (callback)
        callback (self, bonjourErrorText (errorCode));
}

juce::String BonjourService::getRegtype() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return reported.regtype;
}

juce::String BonjourService::getName() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return reported.name;
}

juce::String BonjourService::getDomain() const
{
    const std::lock_guard<std::mutex> lock (mutex);
    return reported.domain;
}

juce::String fitToInstanceNameLimit (const juce::String& name)
{
    const auto length = name.getNumBytesAsUTF8();
    if (length <= (size_t) maxInstanceNameBytes)
        return name;

    const auto* bytes = name.toRawUTF8();
    auto cut = (size_t) maxInstanceNameBytes;
    while (cut > 0 && (static_cast<unsigned char> (bytes[cut]) & 0xc0) == 0x80)
        --cut; // bytes[cut] continues a character: the cut goes before that character
    return juce::String::fromUTF8 (bytes, (int) cut);
}

juce::Result bonjourErrorText (std::int32_t errorCode)
{
    if (errorCode == 0)
        return juce::Result::ok();

    const char* description = [errorCode] {
        switch (errorCode)
        {
            case -65537: return "Unknown";
            case -65538: return "No such name";
            case -65539: return "No memory";
            case -65540: return "Bad parameter";
            case -65541: return "Bad reference";
            case -65542: return "Bad state";
            case -65543: return "Bad flags";
            case -65544: return "Unsupported";
            case -65545: return "Not initialized";
            case -65547: return "Already registered";
            case -65548: return "Name conflict";
            case -65549: return "Invalid";
            case -65550: return "Firewall";
            case -65551: return "Client library incompatible with daemon";
            case -65552: return "Bad interface index";
            case -65553: return "Refused";
            case -65554: return "No such record";
            case -65555: return "No auth";
            case -65556: return "No such key";
            case -65557: return "NAT Traversal";
            case -65558: return "Double NAT";
            case -65559: return "Bad time";
            case -65560: return "Bad signature";
            case -65561: return "Bad key";
            case -65562: return "Transient";
            case -65563: return "Background daemon not running";
            case -65564: return "NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP";
            case -65565: return "NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator";
            case -65566: return "No router currently configured (probably no network connectivity)";
            case -65567: return "Polling mode";
            case -65568: return "Timeout";
            default: return "Unhandled";
        }
    }();
    return juce::Result::fail (juce::String ("bonjour error: ") + description);
}
} // namespace jucey
