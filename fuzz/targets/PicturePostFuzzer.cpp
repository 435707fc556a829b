// The body of a POST "/picture" from the local network, as the endpoint hands it over.

#include "FuzzSupport.h"

#include <sstream>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    auto& processor = varnolt::fuzz::processor();
    // The mode property is set to 2 once, on the message thread, before any input arrives, so
    // every body is handled with the state tree in that mode.
    varnolt::fuzz::runOnMessageThread ([&processor] { processor.getStateTree().setProperty (varnolt::StateIds::mode, 2); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& processor = varnolt::fuzz::processor();
    std::ostringstream reply;
    // The bytes are copied into a string with their exact size, so zero bytes in the body reach
    // the handler too.
    processor.getLocalEndpoint().handlePicturePost (std::string (reinterpret_cast<const char*> (data), size), reply);

    const auto text = reply.str();
    // The reply must begin with one of these two status lines (rfind at position 0 tests only the
    // prefix); any other reply stops the run as a crash would.
    if (text.rfind ("HTTP/1.1 200 OK\r\n", 0) != 0 && text.rfind ("HTTP/1.1 400 Bad Request\r\n", 0) != 0)
        __builtin_trap();

    varnolt::fuzz::runOnMessageThread ([] {});
    varnolt::fuzz::forgetPictures (processor);
    return 0;
}
