#pragma once

#include <juce_graphics/juce_graphics.h>

namespace varnolt
{
/** Images whose pixels the plug-in allocates itself (OwnedBlock): a large picture's pixels are a
    mapping of its own in huge pages, and a picture that finds no memory is a std::bad_alloc
    instead of an image without pixels. Images made from these (scaled, converted, copied) are of
    the same kind. */
namespace OwnedImages
{
/** Throws std::bad_alloc when the pixels are not to be had. */
juce::Image make (juce::Image::PixelFormat format, int width, int height, bool clear);

/** The image type behind make(), for the framework's calls that take one. */
class Type final : public juce::ImageType
{
public:
    juce::ImagePixelData::Ptr create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const override;
    int getTypeID() const override;
};
} // namespace OwnedImages
} // namespace varnolt
