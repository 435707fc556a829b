// Picture-library operations measured against the floor each cannot beat on the same input, and the
// decoders against the framework's own loaders. The ratios are printed after Google Benchmark's own table.

#include "core/ImageUtilities.h"
#include "core/PictureCoding.h"
#include "core/VarnoltAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>

namespace
{
using namespace varnolt;

juce::Image makePhotoLikeImage (int width, int height)
{
    // Smooth gradients with fine noise: compresses like a photograph, not like a flat colour.
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    juce::Random random (1);
    for (int y = 0; y < height; ++y)
    {
        auto* row = data.getLinePointer (y);
        for (int x = 0; x < width; ++x)
        {
            auto* p = row + x * data.pixelStride;
            const auto noise = random.nextInt (24);
            p[0] = (juce::uint8) ((x * 255 / width + noise) & 0xff);
            p[1] = (juce::uint8) ((y * 255 / height + noise) & 0xff);
            p[2] = (juce::uint8) (((x + y) * 127 / (width + height) + noise) & 0xff);
        }
    }
    return image;
}

juce::String jpegDataUrlOf (const juce::Image& image)
{
    return PictureCoding::makeJpegDataUrl (PictureCoding::encodeJpeg (image, 0.92f));
}

struct Inputs
{
    juce::String fullSizeDataUrl = jpegDataUrlOf (makePhotoLikeImage (4032, 3024));
    juce::Image twelveMegapixels = makePhotoLikeImage (4032, 3024);
    juce::String displaySizeDataUrl = jpegDataUrlOf (makePhotoLikeImage (2268, 1701));
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

std::unique_ptr<VarnoltAudioProcessor> makeProcessor() { return std::make_unique<VarnoltAudioProcessor>(); }

//==============================================================================
void BM_AddPicture (benchmark::State& state)
{
    auto processor = makeProcessor();
    const auto& dataUrl = inputs().fullSizeDataUrl;
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (processor->addPicture ("picture" + juce::String (n++ % 4), dataUrl, nlohmann::json()));
}

void BM_AddPictureFloor (benchmark::State& state)
{
    const auto& dataUrl = inputs().fullSizeDataUrl;
    for (auto _ : state)
    {
        const auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (dataUrl));
        const auto image = PictureCoding::decodeImage (bytes->getData(), bytes->getSize());
        // The encode of the result alone, at the size the default settings store.
        static const auto result = juce::Image (juce::Image::RGB, 2268, 1701, true);
        benchmark::DoNotOptimize (image);
        benchmark::DoNotOptimize (PictureCoding::encodeJpeg (result));
    }
}

void BM_ApplyExifOrientation6 (benchmark::State& state)
{
    const auto& image = inputs().twelveMegapixels;
    for (auto _ : state)
        benchmark::DoNotOptimize (applyExifOrientation (image, 6));
}

void BM_ApplyExifOrientationFloor (benchmark::State& state)
{
    const auto& image = inputs().twelveMegapixels;
    for (auto _ : state)
        benchmark::DoNotOptimize (image.createCopy());
}

struct StateFixture
{
    std::unique_ptr<VarnoltAudioProcessor> processor = makeProcessor();
    juce::MemoryBlock blob;

    StateFixture()
    {
        processor->appProperties.getUserSettings()->setValue ("localSave", "0");
        for (int i = 0; i < 20; ++i)
            processor->addPicture ("picture-" + juce::String (i), inputs().displaySizeDataUrl, nlohmann::json());
        processor->getStateInformation (blob);
    }
};

StateFixture& stateFixture()
{
    static StateFixture fixture;
    return fixture;
}

void BM_GetStateInformation (benchmark::State& state)
{
    auto& fixture = stateFixture();
    juce::MemoryBlock destination;
    for (auto _ : state)
    {
        fixture.processor->getStateInformation (destination);
        benchmark::DoNotOptimize (destination.getData());
    }
    state.counters["bytes"] = (double) destination.getSize();
}

void BM_SetStateInformation (benchmark::State& state)
{
    auto& fixture = stateFixture();
    auto restored = makeProcessor();
    for (auto _ : state)
        restored->setStateInformation (fixture.blob.getData(), (int) fixture.blob.getSize());
}

void BM_StateFloor (benchmark::State& state)
{
    // Base64 decoding of the 20 stored data URLs, then one copy of all their bytes.
    std::vector<juce::String> dataUrls (20, inputs().displaySizeDataUrl);
    juce::MemoryBlock all;
    for (auto _ : state)
    {
        all.setSize (0);
        for (const auto& dataUrl : dataUrls)
        {
            const auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (dataUrl));
            all.append (bytes->getData(), bytes->getSize());
        }
        benchmark::DoNotOptimize (all.getData());
    }
}

// The decoders against the framework's own loaders, on the same well-formed files.
const juce::MemoryBlock& twelveMegapixelFile (bool png)
{
    static const auto jpeg = PictureCoding::encodeJpeg (inputs().twelveMegapixels, 0.92f);
    static const auto pngFile = PictureCoding::encodePng (inputs().twelveMegapixels);
    return png ? pngFile : jpeg;
}

template <typename Decode>
void decodeTwelveMegapixels (benchmark::State& state, bool png, Decode decode)
{
    const auto& file = twelveMegapixelFile (png);
    for (auto _ : state)
        benchmark::DoNotOptimize (decode (file.getData(), file.getSize()));
}

juce::Image decodeWithTheFramework (const void* data, size_t size) { return juce::ImageFileFormat::loadFrom (data, size); }

void BM_DecodeJpeg (benchmark::State& state) { decodeTwelveMegapixels (state, false, PictureCoding::decodeImage); }
void BM_DecodeJpegWithTheFramework (benchmark::State& state) { decodeTwelveMegapixels (state, false, decodeWithTheFramework); }
void BM_DecodePng (benchmark::State& state) { decodeTwelveMegapixels (state, true, PictureCoding::decodeImage); }
void BM_DecodePngWithTheFramework (benchmark::State& state) { decodeTwelveMegapixels (state, true, decodeWithTheFramework); }

BENCHMARK (BM_AddPicture)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeJpeg)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeJpegWithTheFramework)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodePng)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodePngWithTheFramework)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AddPictureFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ApplyExifOrientation6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ApplyExifOrientationFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GetStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_StateFloor)->Unit (benchmark::kMillisecond);

/** Keeps each benchmark's time per iteration for the ratios. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }

    void printRatios() const
    {
        const std::pair<const char*, const char*> pairs[] = {
            { "BM_AddPicture", "BM_AddPictureFloor" },
            { "BM_DecodeJpeg", "BM_DecodeJpegWithTheFramework" },
            { "BM_DecodePng", "BM_DecodePngWithTheFramework" },
            { "BM_ApplyExifOrientation6", "BM_ApplyExifOrientationFloor" },
            { "BM_GetStateInformation", "BM_StateFloor" },
            { "BM_SetStateInformation", "BM_StateFloor" },
        };
        std::printf ("\n%-28s %-30s %8s\n", "operation", "against", "ratio");
        for (const auto& [operation, floor] : pairs)
        {
            const auto op = times.find (operation), fl = times.find (floor);
            if (op != times.end() && fl != times.end() && fl->second > 0)
                std::printf ("%-28s %-30s %8.2f\n", operation, floor, op->second / fl->second);
        }
    }

    std::map<std::string, double> times;
};

/** A private HOME, so that settings and picture files go to a folder removed afterwards. */
struct PrivateHome
{
    juce::TemporaryFile folder { "varnolt-bench" };

    PrivateHome()
    {
        folder.getFile().createDirectory();
        ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);
    }

    ~PrivateHome() { folder.getFile().deleteRecursively(); }
};
} // namespace

int main (int argc, char** argv)
{
    PrivateHome home;
    const juce::ScopedJuceInitialiser_GUI juce;

    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
