#include "editor/ExternalAddresses.h"

#include <filesystem>

#if JUCE_LINUX || JUCE_BSD
 #include <spawn.h>
 #include <sys/wait.h>
extern char** environ;
#endif

namespace varnolt
{
namespace
{
namespace fs = std::filesystem;

bool isRegularFileInside (const juce::String& pathText, const juce::File& root)
{
    std::error_code error;
    const fs::path path (pathText.toStdString());
    if (! path.is_absolute())
        return false;

    // Symbolic links and ".." are resolved first, so neither can lead out of the root.
    const auto target = fs::canonical (path, error);
    if (error)
        return false;
    const auto canonicalRoot = fs::canonical (fs::path (root.getFullPathName().toStdString()), error);
    if (error)
        return false;

    const auto relative = target.lexically_relative (canonicalRoot);
    if (relative.empty() || *relative.begin() == ".." || relative == ".")
        return false;

    const auto status = fs::status (target, error);
    if (error || ! fs::is_regular_file (status))
        return false;

    constexpr auto anyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (status.permissions() & anyExecute) == fs::perms::none;
}
} // namespace

bool mayOpenExternally (const juce::String& address, const juce::File& pictureRoot)
{
    if (address.startsWith ("http://") || address.startsWith ("https://"))
        return true;

    if (address.startsWith ("file://"))
        return isRegularFileInside (address.substring (7), pictureRoot);

    return false;
}

bool openWithSystem (const juce::String& address)
{
   #if JUCE_LINUX || JUCE_BSD
    // The framework's own launcher runs the address through "sh -c" inside quotes, where "$(...)"
    // and backquotes still run. Here the address is only ever "$1"; the opener runs in the
    // background so the short-lived shell can be reaped at once.
    const std::string script = "xdg-open \"$1\" >/dev/null 2>&1 &";
    const std::string text = address.toStdString();
    char* const argv[] = { const_cast<char*> ("sh"), const_cast<char*> ("-c"), const_cast<char*> (script.c_str()),
                           const_cast<char*> ("sh"), const_cast<char*> (text.c_str()), nullptr };

    pid_t pid = 0;
    if (posix_spawnp (&pid, "sh", nullptr, nullptr, argv, environ) != 0)
        return false;

    int status = 0;
    while (waitpid (pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
   #else
    return juce::URL (address).launchInDefaultBrowser();
   #endif
}
} // namespace varnolt
