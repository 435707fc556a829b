/*
 * Checks the DNS-SD registration wrapper against a running daemon. registerVarnolt makes one
 * registration and turns its first reply into a future. The tests then watch the outcome through
 * avahi-browse, thread names, a thread's current system call, the /proc descriptor tables and the
 * environment. Fitting instance names to the label limit and mapping error codes to texts are
 * checked without a daemon. The two DISABLED_ tests are skipped in a normal run; the test after
 * each one runs it by name in a child process set up without the system bus or without
 * AVAHI_COMPAT_NOWARN.
 */
#include "LocalNetTestSupport.h"

#include "localnet/BonjourService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

using namespace varnolt::test;

// POSIX leaves declaring environ to the program; environmentNow walks it, and the environment test
// compares the pointer itself to see whether the table was replaced.
extern char** environ;

namespace
{
// What one registration gives back: the service, whose destruction withdraws the name; the result
// registerService returned at once; and a future for the first reply's result with the name, type
// and domain the service reported then.
struct Registration
{
    std::unique_ptr<jucey::BonjourService> service;
    juce::Result immediate = juce::Result::ok();
    std::future<std::tuple<juce::Result, juce::String, juce::String, juce::String>> reply;
};

// Registers name as a _varnolt._udp service in the local domain; port is given in host order and
// turned to network order by htons before the call.
Registration registerVarnolt (const juce::String& name, std::uint16_t port)
{
    Registration r;
    // The promise is held by a shared pointer that the callback captures, so it lives as long as
    // the callback and not only for this function.
    auto replied = std::make_shared<std::promise<std::tuple<juce::Result, juce::String, juce::String, juce::String>>>();
    r.reply = replied->get_future();
    r.service = std::make_unique<jucey::BonjourService> ("_varnolt._udp", name, "local");
    // A second reply would call set_value again, which throws std::future_error; call_once keeps
    // only the first.
    auto once = std::make_shared<std::once_flag>();
    r.immediate = r.service->registerService ([replied, once] (jucey::BonjourService& service, juce::Result result) {
        std::call_once (*once, [&] { replied->set_value ({ result, service.getName(), service.getRegtype(), service.getDomain() }); });
    },
                                              htons (port));
    return r;
}

// Name of the thread the service runs while registered; the tests count threads with this name to
// see one start and end.
constexpr auto threadName = "jucey_Bonjour";

// Copies each entry's text, so a later call compares contents and not pointers that may have been
// written through.
std::vector<std::string> environmentNow()
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back (*entry);
    return entries;
}

/** The pipes and sockets of this process that a child would inherit, as /proc names them
    ("pipe:[123]"), found without using the descriptors themselves. */
std::multiset<std::string> inheritablePipesAndSockets()
{
    // A multiset, because one pipe can be open on several descriptors and each inheritable one
    // counts.
    std::multiset<std::string> found;
    std::error_code ec;
    // The error_code overloads report failures in ec instead of throwing; a descriptor whose link
    // can no longer be read is skipped by the check below.
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd", ec))
    {
        const auto target = std::filesystem::read_symlink (entry.path(), ec).string();
        if (ec || (target.rfind ("pipe:", 0) != 0 && target.rfind ("socket:", 0) != 0))
            continue;
        std::ifstream info ("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string line;
        while (std::getline (info, line))
            if (line.rfind ("flags:", 0) == 0 && (std::stoul (line.substr (6), nullptr, 8) & O_CLOEXEC) == 0)
                found.insert (target);
    }
    return found;
}

/** Stands for a host whose other threads open and close their own files all the time: keeps a
    few regular files open, replacing the oldest again and again, and remembers whether any of
    them was found close-on-exec though it was opened without. */
class BusyFileOpener
{
public:
    // The thread starts in the initialiser; file, stop, marked and opened are declared before
    // thread, so they are built before run() uses them.
    BusyFileOpener() : thread ([this] { run(); }) {}

    // Stops and joins before deleting the file, so run() has closed every descriptor on it first.
    ~BusyFileOpener()
    {
        stop = true;
        thread.join();
        file.deleteFile();
    }

    int filesOpened() const { return opened; }
    bool anyMarkedCloseOnExec() const { return marked; }

private:
    // Opens without O_CLOEXEC, so any FD_CLOEXEC seen later was set by other code in the process.
    // Once more than eight are open, the oldest is checked and closed, so descriptor numbers are
    // freed and reused constantly.
    void run()
    {
        std::deque<int> open;
        file.create();
        while (! stop)
        {
            if (const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY); fd >= 0)
            {
                open.push_back (fd);
                ++opened;
            }
            if (open.size() > 8)
            {
                if ((::fcntl (open.front(), F_GETFD) & FD_CLOEXEC) != 0)
                    marked = true;
                ::close (open.front());
                open.pop_front();
            }
        }
        // Descriptors still open at the stop are checked as well, so a mark set just before the
        // end is not missed.
        for (const int fd : open)
        {
            if ((::fcntl (fd, F_GETFD) & FD_CLOEXEC) != 0)
                marked = true;
            ::close (fd);
        }
    }

    const juce::File file = juce::File::createTempFile ("settings");
    std::atomic<bool> stop { false }, marked { false };
    std::atomic<int> opened { 0 };
    std::thread thread;
};
} // namespace

// The cases put the limit at 63 bytes. The result is the longest prefix of at most 63 bytes that
// ends on a whole character. Example: 6 + 56 + 2 = 64 bytes would split the e acute after its
// first byte, so the whole character goes and 62 bytes remain.
TEST (InstanceName, LongNamesAreCutToOneLabelAtACharacterBoundary)
{
    const auto utf8 = [] (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); };
    const std::string id = "12345-";             // 6 bytes
    const std::string two = "\xc3\xa9";          // e acute
    const std::string three = "\xe2\x82\xac";    // euro sign
    const std::string four = "\xf0\x9f\x8e\xb8"; // guitar

    const auto repeat = [] (const std::string& piece, int times) { std::string s; while (times-- > 0) s += piece; return s; };

    // For repeated characters, the most that fit in the 57 bytes after the 6-byte id are kept: 28
    // two-byte ones (56), 19 three-byte ones (57) and 14 four-byte ones (56).
    const struct
    {
        std::string name, expected;
    } cases[] = {
        { "", "" },
        { id + "Track", id + "Track" },
        { id + std::string (57, 'a'), id + std::string (57, 'a') }, // exactly 63: kept
        { id + std::string (58, 'a'), id + std::string (57, 'a') },
        { id + std::string (55, 'a') + two, id + std::string (55, 'a') + two }, // 63 ending in two bytes
        { id + std::string (55, 'a') + two + "b", id + std::string (55, 'a') + two },
        { id + std::string (56, 'a') + two, id + std::string (56, 'a') },   // cut inside e acute
        { id + std::string (57, 'a') + two, id + std::string (57, 'a') },   // cut just before it
        { id + std::string (55, 'a') + three, id + std::string (55, 'a') }, // cut after two of three
        { id + std::string (56, 'a') + three, id + std::string (56, 'a') }, // cut after one of three
        { id + std::string (54, 'a') + three + "z", id + std::string (54, 'a') + three },
        { id + std::string (54, 'a') + four, id + std::string (54, 'a') }, // cut after three of four
        { id + std::string (53, 'a') + four + "z", id + std::string (53, 'a') + four },
        { id + repeat (two, 40), id + repeat (two, 28) },
        { id + repeat (three, 30), id + repeat (three, 19) },
        { id + repeat (four, 20), id + repeat (four, 14) },
    };
    for (const auto& c : cases)
    {
        const auto fitted = jucey::fitToInstanceNameLimit (utf8 (c.name));
        EXPECT_EQ (fitted.toStdString(), c.expected) << c.name;
        EXPECT_LE (fitted.getNumBytesAsUTF8(), (size_t) jucey::maxInstanceNameBytes);
        // 1000 only bounds the scan and is larger than any fitted name.
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (fitted.toRawUTF8(), 1000)) << c.name;
    }
}

TEST (BonjourErrorText, CodesGiveTheirTexts)
{
    // Code 0 is success with an empty message.
    EXPECT_TRUE (jucey::bonjourErrorText (0).wasOk());
    EXPECT_EQ (jucey::bonjourErrorText (0).getErrorMessage(), "");

    // The last three codes lie outside the range, and -65546 has Unhandled as its own text; all
    // four give the same message.
    const std::pair<int, const char*> cases[] = {
        { -65537, "bonjour error: Unknown" },
        { -65538, "bonjour error: No such name" },
        { -65545, "bonjour error: Not initialized" },
        { -65546, "bonjour error: Unhandled" },
        { -65547, "bonjour error: Already registered" },
        { -65548, "bonjour error: Name conflict" },
        { -65551, "bonjour error: Client library incompatible with daemon" },
        { -65557, "bonjour error: NAT Traversal" },
        { -65563, "bonjour error: Background daemon not running" },
        { -65564, "bonjour error: NAT port mapping unsupported: NAT doesn't support PCP, NAT-PMP or UPnP" },
        { -65565, "bonjour error: NAT port mapping disabled: NAT supports PCP, NAT-PMP or UPnP, but it's disabled by the administrator" },
        { -65566, "bonjour error: No router currently configured (probably no network connectivity)" },
        { -65567, "bonjour error: Polling mode" },
        { -65568, "bonjour error: Timeout" },
        { -65569, "bonjour error: Unhandled" },
        { -65536, "bonjour error: Unhandled" },
        { 1, "bonjour error: Unhandled" },
    };
    for (const auto& [code, text] : cases)
    {
        EXPECT_TRUE (jucey::bonjourErrorText (code).failed()) << code;
        EXPECT_EQ (jucey::bonjourErrorText (code).getErrorMessage(), text) << code;
    }

    // Every code of the published range has its own text.
    std::set<juce::String> texts;
    // The 32 codes from -65568 to -65537, less -65546, leave 31. With 31 distinct texts and none
    // of them Unhandled, no two codes share a text and none falls back.
    for (int code = -65568; code <= -65537; ++code)
        if (code != -65546)
            texts.insert (jucey::bonjourErrorText (code).getErrorMessage());
    EXPECT_EQ (texts.size(), 31u);
    EXPECT_EQ (texts.count ("bonjour error: Unhandled"), 0u);
}

TEST (BonjourService, RegistrationIsSeenByAvahiBrowseAndWithdrawnOnDestruction)
{
    auto r = registerVarnolt ("12345-My Track", 9123);
    ASSERT_TRUE (r.immediate.wasOk()) << r.immediate.getErrorMessage();
    EXPECT_TRUE (eventually ([] { return countThreadsNamed (threadName) == 1; }));

    ASSERT_EQ (r.reply.wait_for (15s), std::future_status::ready);
    const auto [result, name, regtype, domain] = r.reply.get();
    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    EXPECT_EQ (name, "12345-My Track");
    // Type and domain may come back with or without a trailing dot; either form is accepted.
    EXPECT_TRUE (regtype == "_varnolt._udp." || regtype == "_varnolt._udp") << regtype;
    EXPECT_TRUE (domain == "local." || domain == "local") << domain;

    // browseVarnoltServices maps each browsed name to its port; the announcement counts only when
    // the port is the one registered.
    EXPECT_TRUE (eventually ([] { auto s = browseVarnoltServices(); return s.count ("12345-My Track") && s["12345-My Track"] == 9123; }));

    // Destroying the service must end its thread and also withdraw the name; each is polled on its
    // own.
    r.service.reset();
    EXPECT_TRUE (eventually ([] { return countThreadsNamed (threadName) == 0; }));
    EXPECT_TRUE (eventually ([] { return browseVarnoltServices().count ("12345-My Track") == 0; }));
}

TEST (BonjourService, AnAnsweredRegistrationSleepsWithoutATimeOut)
{
#if defined(__x86_64__)
    // Once the registration has replied, its thread should be asleep in a single poll with no
    // time-out.
    auto r = registerVarnolt ("12346-Quiet", 9128);
    ASSERT_TRUE (r.immediate.wasOk()) << r.immediate.getErrorMessage();
    ASSERT_EQ (r.reply.wait_for (15s), std::future_status::ready);

    // Counting its wake-ups would count every message that other processes on the system bus
    // cause; where it sleeps is what decides: in poll (7) with no time-out (-1), where a loop that
    // looked at its stop flag every 100 ms would show 100 as its third argument.
    const auto pollWithoutTimeOut = [] (const std::string& syscall) {
        // The line holds the call's number and then its arguments; for poll these are the
        // descriptor array, its count and the time-out.
        std::istringstream fields (syscall);
        std::string number, descriptors, count, timeout;
        fields >> number >> descriptors >> count >> timeout;
        // A time-out of -1 appears as 0xffffffff, or sign-extended to the register width as
        // 0xffffffffffffffff.
        return number == "7" && (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
    };
    EXPECT_TRUE (eventually ([&] {
        const auto syscalls = syscallsOfThreadsNamed (threadName);
        return syscalls.size() == 1 && pollWithoutTimeOut (syscalls.front());
    })) << (syscallsOfThreadsNamed (threadName).empty() ? std::string ("no thread") : syscallsOfThreadsNamed (threadName).front());

    r.service.reset();
    EXPECT_TRUE (eventually ([] { return countThreadsNamed (threadName) == 0; }));
#else
    GTEST_SKIP() << "reads x86-64 system call numbers";
#endif
}

TEST (BonjourService, RenameReplacesTheOldNameOnTheSamePort)
{
    // Both registrations use port 9124, since a rename keeps the port and changes only the name.
    auto first = registerVarnolt ("23456-Old Title", 9124);
    ASSERT_TRUE (first.immediate.wasOk()) << first.immediate.getErrorMessage();
    ASSERT_TRUE (eventually ([] { return browseVarnoltServices().count ("23456-Old Title") == 1; }));

    // As the processor renames: the old registration goes before the new one is made.
    first.service.reset();
    auto second = registerVarnolt (juce::String::fromUTF8 ("23456-Nouveau titre \xc3\xa9"), 9124);
    ASSERT_TRUE (second.immediate.wasOk()) << second.immediate.getErrorMessage();
    // One thread: the first registration's thread has ended and the second's runs.
    EXPECT_TRUE (eventually ([] { return countThreadsNamed (threadName) == 1; }));

    EXPECT_TRUE (eventually ([] {
        auto s = browseVarnoltServices();
        return s.count ("23456-Old Title") == 0 && s.count ("23456-Nouveau titre \xc3\xa9") == 1 && s["23456-Nouveau titre \xc3\xa9"] == 9124;
    }));
}

TEST (BonjourService, ADuplicateNameFailsWithoutAThread)
{
    auto first = registerVarnolt ("34567-Same", 9125);
    ASSERT_TRUE (first.immediate.wasOk()) << first.immediate.getErrorMessage();
    ASSERT_EQ (first.reply.wait_for (15s), std::future_status::ready);

    // Same name on another port, while the first registration is still alive.
    auto second = registerVarnolt ("34567-Same", 9126);
    if (second.immediate.wasOk())
    {
        // A daemon may refuse the name later, in its reply, instead.
        ASSERT_EQ (second.reply.wait_for (15s), std::future_status::ready);
        EXPECT_EQ (std::get<0> (second.reply.get()).getErrorMessage(), "bonjour error: Name conflict");
    }
    else
    {
        EXPECT_EQ (second.immediate.getErrorMessage(), "bonjour error: Name conflict");
        // A registration refused at once starts no thread; the one counted is the first
        // registration's.
        EXPECT_EQ (countThreadsNamed (threadName), 1);
    }
    // Whichever way the second failed, the name still points at the first registration's port
    // 9125, not 9126.
    EXPECT_TRUE (eventually ([] { auto s = browseVarnoltServices(); return s.count ("34567-Same") && s["34567-Same"] == 9125; }));
}

TEST (BonjourService, RegistrationsMarkOnlyTheLibrarysDescriptorsWhileOtherThreadsOpenFiles)
{
    // Taken before the opener starts; the opener opens only regular files, which never enter this
    // set.
    const auto inheritableBefore = inheritablePipesAndSockets();
    BusyFileOpener opener;
    // More than 100 opens shows the opener is cycling descriptor numbers before any registration
    // begins.
    ASSERT_TRUE (eventually ([&] { return opener.filesOpened() > 100; }));

    // Each registration is destroyed at the end of its round, so ten rounds give the library ten
    // chances to open descriptors while the other thread frees and reuses numbers.
    for (int i = 0; i < 10; ++i)
    {
        auto r = registerVarnolt ("56789-Busy host " + juce::String (i), 9129);
        ASSERT_TRUE (r.immediate.wasOk()) << r.immediate.getErrorMessage();
        // Whatever the library opened for this registration is not inherited by a child.
        EXPECT_EQ (inheritablePipesAndSockets(), inheritableBefore) << "registration " << i;
        ASSERT_EQ (r.reply.wait_for (15s), std::future_status::ready);
    }
    // The opener never asks for close-on-exec, so a mark on one of its files means a registration
    // marked a number it did not own.
    EXPECT_FALSE (opener.anyMarkedCloseOnExec());
}

// Runs in a child process whose system bus address leads nowhere (see the next test).
TEST (BonjourServiceChild, DISABLED_WithoutTheDaemonRegistrationFailsAtOnce)
{
    // With no daemon reachable, registerService itself must fail with one of two texts and leave
    // no thread.
    auto r = registerVarnolt ("45678-Nobody listens", 9127);
    EXPECT_TRUE (r.immediate.failed());
    EXPECT_TRUE (r.immediate.getErrorMessage() == "bonjour error: Unknown"
                 || r.immediate.getErrorMessage() == "bonjour error: Background daemon not running")
        << r.immediate.getErrorMessage();
    EXPECT_EQ (countThreadsNamed (threadName), 0);
    r.service.reset();
}

TEST (BonjourService, WithoutTheDaemonRegistrationFailsAndNoThreadRuns)
{
    // Runs the disabled test above by name in a child and reports its output on failure.
    const auto result = runChildTestWithoutSystemBus ("BonjourServiceChild.DISABLED_WithoutTheDaemonRegistrationFailsAtOnce");
    EXPECT_TRUE (childTestPassed (result)) << result.output;
}

TEST (BonjourService, NamesAreReadOnOtherThreadsWhileTheRepliesWriteThem)
{
    // As a rename does: each registration replaced by one under a new name, while another thread
    // keeps reading the names the daemon's reply is writing.
    for (int i = 0; i < 5; ++i)
    {
        // A new name each round; the reader compares against exactly this one.
        const auto name = "67890-Renamed " + juce::String (i);
        auto r = registerVarnolt (name, 9131);
        ASSERT_TRUE (r.immediate.wasOk()) << r.immediate.getErrorMessage();

        std::atomic<bool> replied { false };
        std::atomic<int> reads { 0 }, unexpected { 0 };
        // Reads the three getters over and over until the reply comes, while the reply may be
        // writing them; type and domain are compared by prefix because the trailing dot is
        // optional.
        std::thread reader ([&] {
            while (! replied)
            {
                const auto regtype = r.service->getRegtype();
                if (r.service->getName() != name || ! regtype.startsWith ("_varnolt._udp") || ! r.service->getDomain().startsWith ("local"))
                    ++unexpected;
                ++reads;
            }
        });
        // replied is set only after the wait, so the reader spans the whole wait. It is joined
        // before any ASSERT can leave the loop, because destroying a joinable std::thread
        // terminates the process.
        const auto status = r.reply.wait_for (15s);
        replied = true;
        reader.join();

        ASSERT_EQ (status, std::future_status::ready) << name;
        EXPECT_TRUE (std::get<0> (r.reply.get()).wasOk()) << name;
        // At least one read overlapped the wait, so the comparison was actually exercised.
        EXPECT_GT (reads.load(), 0) << name;
        EXPECT_EQ (unexpected.load(), 0) << name;
    }
    EXPECT_TRUE (eventually ([] { return countThreadsNamed (threadName) == 0; }));
}

// Runs in a child process started without AVAHI_COMPAT_NOWARN (see the next test).
TEST (BonjourServiceChild, DISABLED_RegistrationLeavesTheEnvironmentAlone)
{
    // The child must start without the variable; otherwise a library setting it would go unseen.
    ASSERT_EQ (std::getenv ("AVAHI_COMPAT_NOWARN"), nullptr);
    // The table pointer is kept as well as the contents, because a write can replace the table
    // even where the entries read the same.
    char** const table = environ;
    const auto before = environmentNow();

    auto r = registerVarnolt ("78901-Environment", 9132);
    ASSERT_TRUE (r.immediate.wasOk()) << r.immediate.getErrorMessage();
    ASSERT_EQ (r.reply.wait_for (15s), std::future_status::ready);
    r.service.reset();

    // Writing the environment while the host's other threads read it is undefined behaviour.
    EXPECT_EQ (environ, table);
    EXPECT_EQ (environmentNow(), before);
}

TEST (BonjourService, RegistrationLeavesTheEnvironmentAlone)
{
    // The test binary runs itself as the child, with env -u removing AVAHI_COMPAT_NOWARN and
    // stderr joined to the output shown on failure.
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
    const auto result = runCommand ("env -u AVAHI_COMPAT_NOWARN VARNOLT_TEST_KEEP_AVAHI_WARNING=1 '" + self.toStdString()
                                    + "' --gtest_also_run_disabled_tests --gtest_filter=BonjourServiceChild.DISABLED_RegistrationLeavesTheEnvironmentAlone 2>&1");
    EXPECT_TRUE (childTestPassed (result)) << result.output;
}
