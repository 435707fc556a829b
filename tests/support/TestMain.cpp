#include "support/MessageThread.h"
#include "support/WebViewTestProcess.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

int main (int argc, char** argv)
{
    // Every test process gets its own home, so settings files and picture folders never touch the
    // user's or another test's.
    if (std::getenv ("VARNOLT_KEEP_HOME") == nullptr)
    {
        char pattern[] = "/tmp/varnolt-test-home-XXXXXX";
        if (const char* home = ::mkdtemp (pattern))
        {
            ::setenv ("HOME", home, 1);
            ::unsetenv ("XDG_CONFIG_HOME");
            ::unsetenv ("XDG_DOCUMENTS_DIR");
        }
    }
    // Quiets Avahi's compatibility warning in the tests' output; a child test that checks that the
    // plug-in leaves the environment alone needs it unset.
    if (std::getenv ("VARNOLT_TEST_KEEP_AVAHI_WARNING") == nullptr)
        ::setenv ("AVAHI_COMPAT_NOWARN", "1", 1);
    // A test process that shows no page can do without the browser's libraries, whose start-up
    // alone needs more address space than some tests give their process.
    if (std::getenv ("VARNOLT_TEST_WITHOUT_WEBVIEWS") == nullptr)
        varnolt::test::prepareProcessForWebViews();
    const int result = varnolt::test::runTestsWithMessageLoop (argc, argv);

    if (std::getenv ("VARNOLT_KEEP_HOME") == nullptr)
        if (const char* home = std::getenv ("HOME"); home != nullptr && std::string (home).rfind ("/tmp/varnolt-test-home-", 0) == 0)
        {
            std::error_code ignored;
            std::filesystem::remove_all (home, ignored);
        }
    return result;
}
