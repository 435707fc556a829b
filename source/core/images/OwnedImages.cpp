/*
 * Gives images whose pixels live in an OwnedBlock instead of the framework's own allocation.
 * Type::create builds a PixelData, and make() passes a Type to the juce::Image constructor.
 * createType() returns the same Type, so images the framework derives from one of these are of
 * this kind too. PixelData keeps the software image layout, with a fixed pixel stride and rows
 * padded to four bytes, so the software renderer can draw straight into it.
 */
#include "core/images/OwnedImages.h"

#include "core/system/OwnedMemory.h"

#include <cstring>

namespace varnolt::OwnedImages
{
namespace
{
/** Pixels in the layout of the framework's software images, in memory of the plug-in's own. */
class PixelData final : public juce::ImagePixelData
{
public:
    // Rows are padded to a multiple of four bytes: an RGB image 5 pixels wide has 15 bytes of
    // pixels and a lineStride of (15 + 3) & ~3 = 16. Width and height count as at least 1, so even
    // a zero-sized image gets one row of memory.
    PixelData (juce::Image::PixelFormat format, int w, int h, bool clear)
        : juce::ImagePixelData (format, w, h),
          pixelStride (format == juce::Image::RGB ? 3 : (format == juce::Image::ARGB ? 4 : 1)),
          lineStride ((pixelStride * juce::jmax (1, w) + 3) & ~3),
          pixels ((size_t) lineStride * (size_t) juce::jmax (1, h), clear)
    {
    }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        // Listeners are told before the context is handed out, because the renderer draws into
        // these same pixels through an Image that shares this data.
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
        bitmap.data = pixels.data() + offset;
        // The size runs from the requested pixel to the end of the last row, not just over the
        // requested area.
        bitmap.size = (size_t) height * (size_t) lineStride - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = lineStride;
        bitmap.pixelStride = pixelStride;

        // Only writable access notifies, so reads for encoding or copying do not count as changes.
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // The copy is left uncleared because the memcpy below overwrites every byte of its rows,
        // padding included.
        auto copy = juce::ImagePixelData::Ptr (new PixelData (pixelFormat, width, height, false));
        std::memcpy (static_cast<PixelData&> (*copy).pixels.data(), pixels.data(), (size_t) lineStride * (size_t) height);
        return copy;
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<Type>(); }

private:
    const int pixelStride, lineStride;
    OwnedBlock pixels;
};
} // namespace

juce::ImagePixelData::Ptr Type::create (juce::Image::PixelFormat format, int width, int height, bool clearImage) const
{
    return juce::ImagePixelData::Ptr (new PixelData (format, width, height, clearImage));
}

// Any number the framework's own types do not use.
int Type::getTypeID() const { return 0x56524e54; }

juce::Image make (juce::Image::PixelFormat format, int width, int height, bool clear)
{
    return juce::Image (format, width, height, clear, Type());
}
} // namespace varnolt::OwnedImages
