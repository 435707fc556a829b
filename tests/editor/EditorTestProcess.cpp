#include <csignal>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
// The web view's helper process loads the module that holds the editor, which a test executable
// cannot be; the editor's pipe to the dead helper must not end the test process.
const bool sigpipeIgnored = [] { return std::signal (SIGPIPE, SIG_IGN) != SIG_ERR; }();

// The framework unloads WebKit at exit while threads that WebKit's libraries started still run
// in them; keeping the libraries mapped lets the test process end cleanly.
const bool webKitPinned = []
{
    bool pinned = false;
    for (const auto* name : { "libwebkit2gtk-4.1.so", "libgtk-3.so", "libglib-2.0.so" })
        pinned |= ::dlopen (name, RTLD_LAZY | RTLD_NODELETE) != nullptr;
    return pinned;
}();
} // namespace
