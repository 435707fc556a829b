#include "support/WebViewTestProcess.h"

#include <csignal>
#include <dlfcn.h>
#include <initializer_list>

namespace varnolt::test
{
void prepareProcessForWebViews()
{
    // The editor's pipe to the helper that could not start must not end the test process.
    std::signal (SIGPIPE, SIG_IGN);

    // Keeping the libraries mapped lets the process end cleanly.
    for (const auto* name : { "libwebkit2gtk-4.1.so", "libgtk-3.so", "libglib-2.0.so" })
        ::dlopen (name, RTLD_LAZY | RTLD_NODELETE);
}
} // namespace varnolt::test
