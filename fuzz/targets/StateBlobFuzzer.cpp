// A project file's bytes as the host hands them back: the whole restore, then a save.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& processor = varnolt::fuzz::processor();
    varnolt::fuzz::runOnMessageThread ([&] {
        processor.setStateInformation (data, (int) size);
        juce::MemoryBlock saved;
        processor.getStateInformation (saved);
    });
    varnolt::fuzz::forgetPictures (processor);
    return 0;
}
