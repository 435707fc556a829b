#pragma once

#include <map>
#include <string>

namespace jucey
{
/** The DNS-SD library opens its pipe and socket pair without close-on-exec and gives no way to
    ask for it: a program that the host starts would keep the daemon connection open. Pipes and
    sockets that appear, inheritable, while this object lives get the flag when it goes.

    Other threads of the host open and close their own descriptors meanwhile, so candidates are
    found through /proc alone (what each number names, and its flags) and the descriptors
    themselves are never read: only one that is a new, inheritable pipe or socket is marked. The
    host's own child-process plumbing is unaffected even if it opened such a pipe meanwhile:
    dup2 onto the child's standard descriptors clears the flag. */
class CloseOnExecForNewPipesAndSockets
{
public:
    CloseOnExecForNewPipesAndSockets();
    ~CloseOnExecForNewPipesAndSockets();

    static void setCloseOnExec (int fd);

private:
    std::map<int, std::string> before; // number to what it referred to

    CloseOnExecForNewPipesAndSockets (const CloseOnExecForNewPipesAndSockets&) = delete;
    CloseOnExecForNewPipesAndSockets& operator= (const CloseOnExecForNewPipesAndSockets&) = delete;
};
} // namespace jucey
