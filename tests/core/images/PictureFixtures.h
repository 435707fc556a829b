#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <vector>

namespace varnolt::test
{
using Bytes = std::vector<juce::uint8>;

inline Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const juce::uint8*> (block.getData());
    return Bytes (data, data + block.getSize());
}

inline juce::MemoryBlock toBlock (const Bytes& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); }

/** An RGB picture whose every pixel differs from its neighbours, so turns and mirrors show. */
inline juce::Image makePatternImage (int width, int height, juce::Image::PixelFormat format = juce::Image::RGB)
{
    juce::Image image (format, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.setPixelColour (x, y, juce::Colour ((juce::uint8) (x * 37 + y * 11), (juce::uint8) (y * 53 + 7), (juce::uint8) (x * 5 + y * 3), (juce::uint8) (x * 29 + y * 17 + 1)));
    return image;
}

inline juce::Image makeSolidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    image.clear (image.getBounds(), colour);
    return image;
}

/** Red rising to the right, green rising downwards and a dark block in the top-left corner: smooth
    enough that resampling filters agree, and every turn or mirror moves the block and the ramps. */
inline juce::Image makeGradientImage (int width, int height)
{
    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const bool block = x < width / 4 && y < height / 4;
            data.setPixelColour (x, y, block ? juce::Colour (20, 20, 20) : juce::Colour ((juce::uint8) (x * 255 / width), (juce::uint8) (y * 255 / height), 128));
        }
    return image;
}

/** Mean absolute difference per channel of the colours of two images of one size; a large value
    for images of different sizes. */
inline double meanColourDifference (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds() || a.getWidth() == 0 || a.getHeight() == 0)
        return 1.0e9;
    double sum = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            sum += std::abs ((int) p.getRed() - (int) q.getRed()) + std::abs ((int) p.getGreen() - (int) q.getGreen())
                 + std::abs ((int) p.getBlue() - (int) q.getBlue()) + std::abs ((int) p.getAlpha() - (int) q.getAlpha());
        }
    return sum / (4.0 * a.getWidth() * a.getHeight());
}

inline Bytes encodeJpeg (const juce::Image& image, float quality = 0.9f)
{
    juce::MemoryOutputStream out;
    juce::JPEGImageFormat jpeg;
    jpeg.setQuality (quality);
    jpeg.writeImageToStream (image, out);
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

inline Bytes encodePng (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    png.writeImageToStream (image, out);
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}

/** A 1 x 1 GIF89a, assembled field by field. */
inline Bytes makeTinyGif()
{
    Bytes gif { 'G', 'I', 'F', '8', '9', 'a' };
    const Bytes screen { 1, 0, 1, 0, 0x80, 0, 0 }; // 1 x 1, global table of 2 colours
    const Bytes table { 0xff, 0xff, 0xff, 0, 0, 0 };
    const Bytes image { 0x2c, 0, 0, 0, 0, 1, 0, 1, 0, 0 }; // descriptor at 0,0, 1 x 1
    const Bytes pixels { 2, 2, 0x44, 0x01, 0 };            // LZW minimum size 2, one block
    for (const auto* part : { &screen, &table, &image, &pixels })
        gif.insert (gif.end(), part->begin(), part->end());
    gif.push_back (0x3b);
    return gif;
}

inline void put16 (Bytes& out, unsigned value, bool littleEndian)
{
    if (littleEndian)
    {
        out.push_back ((juce::uint8) value);
        out.push_back ((juce::uint8) (value >> 8));
    }
    else
    {
        out.push_back ((juce::uint8) (value >> 8));
        out.push_back ((juce::uint8) value);
    }
}

inline void put32 (Bytes& out, juce::uint32 value, bool littleEndian)
{
    if (littleEndian)
    {
        put16 (out, value & 0xffff, true);
        put16 (out, value >> 16, true);
    }
    else
    {
        put16 (out, value >> 16, false);
        put16 (out, value & 0xffff, false);
    }
}

struct IfdEntry
{
    unsigned tag;
    unsigned type;
    unsigned value;
};

/** A TIFF block: header and one IFD with the given entries (values in the value field). */
inline Bytes makeTiff (bool littleEndian, const std::vector<IfdEntry>& entries, juce::uint32 ifdOffset = 8,
                       int declaredCount = -1)
{
    Bytes tiff;
    tiff.push_back (littleEndian ? 'I' : 'M');
    tiff.push_back (littleEndian ? 'I' : 'M');
    put16 (tiff, 42, littleEndian);
    put32 (tiff, ifdOffset, littleEndian);
    while (tiff.size() < ifdOffset)
        tiff.push_back (0);
    put16 (tiff, declaredCount >= 0 ? (unsigned) declaredCount : (unsigned) entries.size(), littleEndian);
    for (const auto& e : entries)
    {
        put16 (tiff, e.tag, littleEndian);
        put16 (tiff, e.type, littleEndian);
        put32 (tiff, 1, littleEndian);
        put16 (tiff, e.value, littleEndian);
        put16 (tiff, 0, littleEndian);
    }
    put32 (tiff, 0, littleEndian);
    return tiff;
}

/** A complete APP1 segment (marker, length, payload). */
inline Bytes makeApp1 (const Bytes& payload)
{
    Bytes segment { 0xff, 0xe1 };
    put16 (segment, (unsigned) payload.size() + 2, false);
    segment.insert (segment.end(), payload.begin(), payload.end());
    return segment;
}

inline Bytes makeExifApp1 (const Bytes& tiff)
{
    Bytes payload { 'E', 'x', 'i', 'f', 0, 0 };
    payload.insert (payload.end(), tiff.begin(), tiff.end());
    return makeApp1 (payload);
}

inline Bytes makeExifApp1 (int orientation, bool littleEndian)
{
    return makeExifApp1 (makeTiff (littleEndian, { { 0x010f, 2, 0 }, { 0x0112, 3, (unsigned) orientation } }));
}

inline Bytes makeXmpApp1()
{
    const std::string text = "http://ns.adobe.com/xap/1.0/";
    Bytes payload (text.begin(), text.end());
    payload.push_back (0);
    const std::string xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><tiff:Orientation>3</tiff:Orientation></x:xmpmeta>";
    payload.insert (payload.end(), xmp.begin(), xmp.end());
    return makeApp1 (payload);
}

/** The JPEG with the given segments inserted right after its start marker. */
inline Bytes withSegments (const Bytes& jpeg, const std::vector<Bytes>& segments)
{
    Bytes result (jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : segments)
        result.insert (result.end(), s.begin(), s.end());
    result.insert (result.end(), jpeg.begin() + 2, jpeg.end());
    return result;
}

inline juce::String toDataUrl (const Bytes& bytes, const char* mediaType = "image/jpeg")
{
    return juce::String ("data:") + mediaType + ";base64," + juce::Base64::toBase64 (bytes.data(), bytes.size());
}

/** The image as the data URL of a JPEG at the store's quality, as the store keeps a picture. */
inline juce::String jpegDataUrlOf (const juce::Image& image) { return toDataUrl (encodeJpeg (image)); }

inline Bytes decodeDataUrl (const juce::String& dataUrl)
{
    juce::MemoryOutputStream out;
    juce::Base64::convertFromBase64 (out, dataUrl.fromFirstOccurrenceOf (",", false, false));
    const auto* data = static_cast<const juce::uint8*> (out.getData());
    return Bytes (data, data + out.getDataSize());
}
} // namespace varnolt::test
