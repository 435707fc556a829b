// A picture file from anywhere: decoded, its EXIF orientation read and applied.

#include "FuzzSupport.h"

#include "core/ImageUtilities.h"
#include "core/PictureCoding.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    varnolt::fuzz::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto orientation = varnolt::getJpegExifOrientation (data, size);
    if (orientation < 1 || orientation > 8)
        __builtin_trap();

    const auto image = varnolt::PictureCoding::decodeImage (data, size);
    if (image.isValid())
    {
        const auto upright = varnolt::applyExifOrientation (image, orientation);
        const bool turned = orientation >= 5;
        if (upright.getWidth() != (turned ? image.getHeight() : image.getWidth()))
            __builtin_trap();
    }
    return 0;
}
