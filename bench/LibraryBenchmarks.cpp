// Picture-library operations measured against the floor each cannot beat on the same input and
// against libvips doing the same job, and the decoders against the framework's own loaders. The
// ratios of the medians over the repetitions are printed after Google Benchmark's own table.

#include "BenchPeers.h"

#include "core/images/DecodedPictureCache.h"
#include "core/images/ImageUtilities.h"
#include "core/threads/ParallelWork.h"
#include "core/images/PictureCoding.h"
#include "plugin/VarnoltAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace juce::detail
{
// The framework's one step of its dispatch loop (juce_Messaging_linux.cpp), declared there alone.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace
{
using namespace varnolt;

constexpr int displayLimit = 2268;

juce::Image makePhotoLikeImage (int width, int height)
{
    const auto rgb = bench::makePhotoPixels (width, height, 7);
    juce::Image image (juce::Image::RGB, width, height, false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto* p = rgb.data() + ((size_t) y * (size_t) width + (size_t) x) * 3;
            data.setPixelColour (x, y, juce::Colour (p[0], p[1], p[2]));
        }
    return image;
}

juce::String dataUrlOf (const bench::Bytes& bytes) { return PictureCoding::makeJpegDataUrl (bytes.data(), bytes.size()); }

/** A phone photo: stored sideways with EXIF orientation 6, as phones held upright write them. */
struct PhonePhoto
{
    PhonePhoto (int w, int h, std::uint32_t seed)
        : width (w), height (h), jpeg (bench::encodePhotoJpeg (bench::makePhotoPixels (w, h, seed), w, h, 92, 6)),
          dataUrl (dataUrlOf (jpeg))
    {
        // The display-size result the floor encodes: the turned picture scaled to the limit.
        const auto scale = (float) displayLimit / (float) std::max (w, h);
        resultWidth = (int) ((float) h * scale);
        resultHeight = (int) ((float) w * scale);
        result = bench::makePhotoPixels (resultWidth, resultHeight, seed + 1);
    }

    int width, height;
    bench::Bytes jpeg;
    juce::String dataUrl;
    int resultWidth = 0, resultHeight = 0;
    bench::Bytes result;
};

const PhonePhoto& phone12()
{
    static const PhonePhoto photo (4032, 3024, 12);
    return photo;
}

const PhonePhoto& phone48()
{
    static const PhonePhoto photo (8064, 6048, 48);
    return photo;
}

struct Inputs
{
    juce::Image twelveMegapixels = makePhotoLikeImage (4032, 3024);
};

Inputs& inputs()
{
    static Inputs in;
    return in;
}

std::unique_ptr<VarnoltAudioProcessor> makeProcessor() { return std::make_unique<VarnoltAudioProcessor>(); }

/** Resident memory of this process, in bytes: now, and the peak since the last reset. */
struct ResidentMemory
{
    static std::int64_t read (const char* key)
    {
        std::ifstream status ("/proc/self/status");
        std::string line;
        while (std::getline (status, line))
            if (line.rfind (key, 0) == 0)
                return std::atoll (line.c_str() + std::strlen (key)) * 1024;
        return -1;
    }

    /** Sets the peak back to the current size (Linux 4.0 and later). */
    static bool resetPeak()
    {
        std::ofstream clearRefs ("/proc/self/clear_refs");
        clearRefs << "5";
        return static_cast<bool> (clearRefs.flush());
    }
};

/** The largest amount of fresh memory one call made resident, as a share of w x h x 4. */
template <typename Call>
double peakGrowthOver (Call&& call, int width, int height)
{
    if (! ResidentMemory::resetPeak())
        return -1.0;
    const auto before = ResidentMemory::read ("VmRSS:");
    call();
    const auto peak = ResidentMemory::read ("VmHWM:");
    return (double) (peak - before) / ((double) width * (double) height * 4.0);
}

//==============================================================================
// addPicture of a phone photo (EXIF 6) with the default settings but no local file: libvips
// writes none either.
std::unique_ptr<VarnoltAudioProcessor> makeProcessorWithoutFiles()
{
    auto processor = makeProcessor();
    processor->getSettings().getUserSettings()->setValue ("localSave", "0");
    return processor;
}

void addPhoto (benchmark::State& state, const PhonePhoto& photo)
{
    auto processor = makeProcessorWithoutFiles();
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (processor->addPicture ("picture" + juce::String (n++ % 4), photo.dataUrl, nlohmann::json()));

    state.counters["peak_per_wh4"] = peakGrowthOver ([&] { processor->addPicture ("peak", photo.dataUrl, nlohmann::json()); },
                                                     photo.width, photo.height);
}

void vipsPhoto (benchmark::State& state, const PhonePhoto& photo)
{
    int width = 0, height = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize (bench::vipsThumbnail (photo.jpeg, displayLimit, width, height));
    if (width != photo.resultWidth || height != photo.resultHeight)
        state.SkipWithError ("libvips made another size");
}

/** libjpeg-turbo decoding the input at full size and encoding the display-size result. */
void floorPhoto (benchmark::State& state, const PhonePhoto& photo)
{
    bench::Bytes rgb;
    int width = 0, height = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (bench::turboDecode (photo.jpeg, rgb, width, height));
        benchmark::DoNotOptimize (bench::turboEncode (photo.result, photo.resultWidth, photo.resultHeight, 90));
    }
}

void BM_AddPicture12MP (benchmark::State& state) { addPhoto (state, phone12()); }
void BM_Vips12MP (benchmark::State& state) { vipsPhoto (state, phone12()); }
void BM_Floor12MP (benchmark::State& state) { floorPhoto (state, phone12()); }
void BM_AddPicture48MP (benchmark::State& state) { addPhoto (state, phone48()); }
void BM_Vips48MP (benchmark::State& state) { vipsPhoto (state, phone48()); }
void BM_Floor48MP (benchmark::State& state) { floorPhoto (state, phone48()); }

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

//==============================================================================
constexpr int storedPictures = 20;

/** 20 display-size phone pictures as addPicture stores them, and the blob that holds them. */
struct StateFixture
{
    std::unique_ptr<VarnoltAudioProcessor> processor = makeProcessorWithoutFiles();
    std::vector<bench::Bytes> displayJpegs;
    juce::MemoryBlock blob;

    StateFixture()
    {
        for (int i = 0; i < storedPictures; ++i)
        {
            const auto w = displayLimit, h = 1701;
            displayJpegs.push_back (bench::encodePhotoJpeg (bench::makePhotoPixels (w, h, (std::uint32_t) (100 + i)), w, h, 90, 1));
            processor->addPicture ("picture-" + juce::String (i), dataUrlOf (displayJpegs.back()), nlohmann::json());
        }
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

/** Base64 decoding of the 20 stored data URLs and one copy of their bytes: what the writer must do. */
void BM_GetStateFloor (benchmark::State& state)
{
    auto& fixture = stateFixture();
    std::vector<juce::String> dataUrls;
    for (const auto& jpeg : fixture.displayJpegs)
        dataUrls.push_back (dataUrlOf (jpeg));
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

void BM_SetStateInformation (benchmark::State& state)
{
    auto& fixture = stateFixture();
    auto restored = makeProcessorWithoutFiles();
    for (auto _ : state)
        restored->setStateInformation (fixture.blob.getData(), (int) fixture.blob.getSize());
    state.counters["cores"] = (double) juce::SystemStats::getNumCpus();
}

/** The decoding that a restore cannot skip: the 20 pictures, one after another, libjpeg-turbo alone. */
void BM_SetStateFloor (benchmark::State& state)
{
    auto& fixture = stateFixture();
    bench::Bytes rgb;
    int width = 0, height = 0;
    for (auto _ : state)
        for (const auto& jpeg : fixture.displayJpegs)
            benchmark::DoNotOptimize (bench::turboDecode (jpeg, rgb, width, height));
}

/** The same 20 decodes spread over all cores, each into fresh memory as a restore must: what
    the machine allows at the moment, against which the restore's own spread can be read. */
void BM_SetStateFloorOnAllCores (benchmark::State& state)
{
    auto& fixture = stateFixture();
    for (auto _ : state)
    {
        std::vector<bench::Bytes> decoded (fixture.displayJpegs.size());
        ParallelWork::forEachIndex (decoded.size(), [&] (size_t i) {
            int width = 0, height = 0;
            bench::turboDecode (fixture.displayJpegs[i], decoded[i], width, height);
        });
        benchmark::DoNotOptimize (decoded.data());
    }
}

/** A local-mode instance whose 20 pictures each have a 12-megapixel phone photo in the picture folder. */
struct ReloadFixture
{
    std::unique_ptr<VarnoltAudioProcessor> processor = makeProcessor();
    const PhonePhoto& photo = phone12();

    ReloadFixture()
    {
        const auto& small = stateFixture().displayJpegs.front();
        const auto folder = juce::File (processor->getLocalSaveFolder (true));
        folder.createDirectory();
        for (int i = 0; i < storedPictures; ++i)
        {
            const auto id = "picture-" + juce::String (i);
            processor->getSettings().getUserSettings()->setValue ("localSave", "0");
            processor->addPicture (id, dataUrlOf (small), nlohmann::json());
            folder.getChildFile ("2026-03-07_12-00-00_Track_" + id + ".jpeg").replaceWithData (photo.jpeg.data(), photo.jpeg.size());
        }
    }
};

void BM_ReloadLocalPictures (benchmark::State& state)
{
    static ReloadFixture fixture;
    for (auto _ : state)
        fixture.processor->reloadLocalPictures();
    state.counters["cores"] = (double) juce::SystemStats::getNumCpus();
}

/** 20 full-size decodes and 20 full-size encodes at quality 90, one after another. */
void BM_ReloadFloor (benchmark::State& state)
{
    const auto& photo = phone12();
    bench::Bytes rgb;
    int width = 0, height = 0;
    for (auto _ : state)
        for (int i = 0; i < storedPictures; ++i)
        {
            benchmark::DoNotOptimize (bench::turboDecode (photo.jpeg, rgb, width, height));
            benchmark::DoNotOptimize (bench::turboEncode (rgb, width, height, 90));
        }
}

//==============================================================================
// A session reopened: 20 photos of 12 MP posted in local mode, their files saved, then the saved
// state restored into a fresh instance, which checks the display pictures and reads the photos
// back from their files. Memory is measured on the restore alone, against the data URLs that the
// reopened instance holds (display and full size together).
struct ReopenFixture
{
    juce::MemoryBlock blob;

    ReopenFixture()
    {
        auto processor = makeProcessor();
        processor->getSettings().getUserSettings()->setValue ("localSave", "1");
        processor->getStateTree().setProperty (StateIds::mode, 2);
        for (int i = 0; i < storedPictures; ++i)
            processor->addPicture ("photo-" + juce::String (i), phone12().dataUrl, nlohmann::json());
        processor->getStateInformation (blob);
    }
};

ReopenFixture& reopenFixture()
{
    static ReopenFixture fixture;
    return fixture;
}

std::int64_t dataUrlBytesOf (PictureStore& store)
{
    std::int64_t total = 0;
    for (const auto& map : { store.displayDataUrls(), store.fullSizeDataUrls() })
        for (const auto& [id, dataUrl] : map)
            total += (std::int64_t) dataUrl.getNumBytesAsUTF8();
    return total;
}

void BM_ReopenTwentyPhotos (benchmark::State& state)
{
    const auto& fixture = reopenFixture();
    constexpr double mib = 1024.0 * 1024.0;
    double peak = 0, kept = 0, dataUrls = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto restored = makeProcessor();
        ResidentMemory::resetPeak();
        const auto before = ResidentMemory::read ("VmRSS:");
        state.ResumeTiming();

        restored->setStateInformation (fixture.blob.getData(), (int) fixture.blob.getSize());

        state.PauseTiming();
        peak = (double) (ResidentMemory::read ("VmHWM:") - before) / mib;
        kept = (double) (ResidentMemory::read ("VmRSS:") - before) / mib;
        dataUrls = (double) dataUrlBytesOf (restored->getPictureStore()) / mib;
        if (restored->getPictureStore().fullSizeDataUrls().size() != (size_t) storedPictures)
            state.SkipWithError ("not every photo was read back from its file");
        restored.reset();
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peak;
    state.counters["kept_MiB"] = kept;
    state.counters["dataUrls_MiB"] = dataUrls;
    state.counters["kept_per_dataUrls"] = kept / dataUrls;
    state.counters["peak_per_dataUrls"] = peak / dataUrls;
}

/** The reopened instance, whose pictures the viewer opens. */
VarnoltAudioProcessor& reopenedInstance()
{
    static const auto instance = [] {
        auto restored = makeProcessor();
        const auto& blob = reopenFixture().blob;
        restored->setStateInformation (blob.getData(), (int) blob.getSize());
        return restored;
    }();
    return *instance;
}

/** Opening the pictures one after another, more of them than the cache of decoded pictures
    holds: every opening decodes its picture's full-size file. */
void BM_OpenInViewer (benchmark::State& state)
{
    auto& store = reopenedInstance().getPictureStore();
    static int n = 0; // on from where the last repetition stopped: never a picture just opened
    int width = 0;
    for (auto _ : state)
    {
        const auto image = store.largestImage ("photo-" + juce::String (n++ % storedPictures));
        width = image.getWidth();
        benchmark::DoNotOptimize (image);
    }
    if (width != phone12().height)
        state.SkipWithError ("the viewer got another picture than the full-size photo");
    store.viewerClosed(); // nothing of this stays for the benchmarks after it
}

//==============================================================================
// A session of many instances in one process, each of whose users looked at a few large photos:
// 8 instances, each opening 3 photos of 48 MP in the viewer's decode path, one after another.
// rss_rise_mib is the rise of resident memory from before the first opening to after the last;
// held_mib is what the cache of decoded pictures holds then.
void BM_ViewerAcrossInstances (benchmark::State& state)
{
    constexpr int instanceCount = 8, photosEach = 3;
    constexpr double mib = 1024.0 * 1024.0;
    const auto& photo = phone48();
    double rise = 0, held = 0;
    if (DecodedPictureCache::processWide().heldBytes() != 0)
        state.SkipWithError ("pixels of an earlier benchmark are still held"); // the loop does not run
    for (auto _ : state)
    {
        state.PauseTiming();
        std::vector<std::unique_ptr<VarnoltAudioProcessor>> instances;
        for (int i = 0; i < instanceCount; ++i)
        {
            instances.push_back (makeProcessor());
            for (int p = 0; p < photosEach; ++p)
                instances.back()->getPictureStore().storeDownloaded ("photo-" + juce::String (p), {}, photo.dataUrl);
        }
        const auto before = ResidentMemory::read ("VmRSS:");
        state.ResumeTiming();

        int width = 0;
        for (auto& instance : instances)
            for (int p = 0; p < photosEach; ++p)
                width = instance->getPictureStore().largestImage ("photo-" + juce::String (p)).getWidth();

        state.PauseTiming();
        rise = (double) (ResidentMemory::read ("VmRSS:") - before) / mib;
        held = (double) DecodedPictureCache::processWide().heldBytes() / mib;
        instances.clear();
        if (width != photo.height)
            state.SkipWithError ("the viewer got another picture than the upright photo");
        state.ResumeTiming();
    }
    state.counters["rss_rise_mib"] = rise;
    state.counters["held_mib"] = held;
}

/** libjpeg-turbo decoding the full-size file the viewer opens, into fresh memory each time as
    the viewer must. */
void BM_OpenInViewerFloor (benchmark::State& state)
{
    const auto bytes = PictureCoding::decodeBase64 (dataUrlPayload (reopenedInstance().getPictureStore().fullSizeDataUrls().at ("photo-0")));
    const auto* data = static_cast<const unsigned char*> (bytes->getData());
    const bench::Bytes jpeg (data, data + bytes->getSize());
    int width = 0, height = 0;
    for (auto _ : state)
    {
        bench::Bytes rgb;
        benchmark::DoNotOptimize (bench::turboDecode (jpeg, rgb, width, height));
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

//==============================================================================
// The message thread while an edit waits for a service that never answers: every window and
// plug-in editor of a host is drawn and clicked through that thread. A timer on it measures how
// late it fires while the edit waits 10 s.

/** A loopback port that takes connections and never answers: the kernel completes each handshake
    into the listen queue and keeps what the client sends, and nobody reads it. */
class SilentService
{
public:
    SilentService()
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        socklen_t length = sizeof (address);
        if (socketFd >= 0
            && ::bind (socketFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0
            && ::listen (socketFd, 16) == 0
            && ::getsockname (socketFd, reinterpret_cast<sockaddr*> (&address), &length) == 0)
            port = ntohs (address.sin_port);
    }

    ~SilentService()
    {
        if (socketFd >= 0)
            ::close (socketFd);
    }

    SilentService (const SilentService&) = delete;
    SilentService& operator= (const SilentService&) = delete;

    /** 0 when no port could be opened. */
    int getPort() const { return port; }

private:
    int socketFd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

/** Fires every 10 ms on the message thread and keeps the most it was late since reset(). */
class LatenessTimer final : private juce::Timer
{
public:
    static constexpr int periodMs = 10;

    LatenessTimer() { startTimer (periodMs); }
    ~LatenessTimer() override { stopTimer(); }

    void reset() { worst = 0; }
    double worstMs() const { return worst; }

private:
    void timerCallback() override
    {
        const auto now = juce::Time::getMillisecondCounterHiRes();
        if (last > 0)
            worst = std::max (worst, now - last - periodMs);
        last = now;
    }

    double last = 0, worst = 0;
};

/** Runs the message thread's messages until done() is true or the time is up. This build has no
    modal loops, so the framework's own step of its dispatch loop does it. */
template <typename Done>
void runMessagesUntil (Done done, double limitMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (! done() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::detail::dispatchNextMessageOnSystemQueue (false);
}

void BM_MessageThreadDuringEdit (benchmark::State& state)
{
    constexpr auto editWaitMs = 10000;
    SilentService service;
    if (service.getPort() == 0)
    {
        state.SkipWithError ("no loopback port for the silent service");
        return;
    }
    ::setenv ("VARNOLT_SERVICE_URL", ("http://127.0.0.1:" + std::to_string (service.getPort())).c_str(), 1);

    double worst = 0, waited = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = makeProcessor();
        processor->getCloudSession().setStatusValue ("logged", true);
        processor->getCloudSession().setEditTimeLimit (std::chrono::milliseconds (editWaitMs));
        LatenessTimer timer;
        runMessagesUntil ([] { return false; }, 200);
        state.ResumeTiming();

        timer.reset();
        const auto asked = juce::Time::getMillisecondCounterHiRes();
        bool done = false;
        processor->createProject ("Album 2", [&done] (bool) { done = true; });
        runMessagesUntil ([&done] { return done; }, 3.0 * editWaitMs);
        waited = juce::Time::getMillisecondCounterHiRes() - asked;
        // The timer's next firings tell how late it was at the end.
        runMessagesUntil ([] { return false; }, 100);
        worst = std::max (worst, timer.worstMs());

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
        if (! done)
            state.SkipWithError ("the edit was never done");
    }
    ::unsetenv ("VARNOLT_SERVICE_URL");

    if (waited < editWaitMs - 500)
        state.SkipWithError ("the edit did not wait for the silent service");
    state.counters["max_stall_ms"] = worst;
    state.counters["edit_wait_ms"] = waited;
}

BENCHMARK (BM_AddPicture12MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Vips12MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Floor12MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_AddPicture48MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Vips48MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Floor48MP)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetStateInformation)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SetStateFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SetStateFloorOnAllCores)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ReloadLocalPictures)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_ReloadFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReopenTwentyPhotos)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
BENCHMARK (BM_OpenInViewer)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_OpenInViewerFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ViewerAcrossInstances)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1);
BENCHMARK (BM_GetStateInformation)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_GetStateFloor)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeJpeg)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodeJpegWithTheFramework)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodePng)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_DecodePngWithTheFramework)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ApplyExifOrientation6)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ApplyExifOrientationFloor)->Unit (benchmark::kMillisecond);
// One edit of 10 s gives the worst lateness; more would only lengthen every run.
BENCHMARK (BM_MessageThreadDuringEdit)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (1)->Repetitions (1);

/** Keeps every repetition's wall time per iteration and prints the ratios of the medians. */
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && ! run.error_occurred)
                times[run.run_name.function_name].push_back (run.GetAdjustedRealTime());
    }

    void printRatios() const
    {
        const std::pair<const char*, const char*> pairs[] = {
            { "BM_AddPicture12MP", "BM_Vips12MP" },
            { "BM_AddPicture12MP", "BM_Floor12MP" },
            { "BM_Vips12MP", "BM_Floor12MP" },
            { "BM_AddPicture48MP", "BM_Vips48MP" },
            { "BM_AddPicture48MP", "BM_Floor48MP" },
            { "BM_SetStateInformation", "BM_SetStateFloor" },
            { "BM_SetStateFloorOnAllCores", "BM_SetStateFloor" },
            { "BM_ReloadLocalPictures", "BM_ReloadFloor" },
            { "BM_OpenInViewer", "BM_OpenInViewerFloor" },
            { "BM_GetStateInformation", "BM_GetStateFloor" },
            { "BM_DecodeJpeg", "BM_DecodeJpegWithTheFramework" },
            { "BM_DecodePng", "BM_DecodePngWithTheFramework" },
            { "BM_ApplyExifOrientation6", "BM_ApplyExifOrientationFloor" },
        };
        std::printf ("\nmedians of the repetitions (ms), cores %d\n", juce::SystemStats::getNumCpus());
        std::printf ("%-26s %10s %-30s %10s %8s\n", "operation", "ms", "against", "ms", "ratio");
        for (const auto& [operation, floor] : pairs)
        {
            const auto op = median (operation), fl = median (floor);
            if (op > 0 && fl > 0)
                std::printf ("%-26s %10.1f %-30s %10.1f %8.2f\n", operation, op, floor, fl, op / fl);
        }
    }

private:
    double median (const std::string& name) const
    {
        const auto found = times.find (name);
        if (found == times.end() || found->second.empty())
            return -1.0;
        auto values = found->second;
        std::sort (values.begin(), values.end());
        const auto n = values.size();
        return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    }

    std::map<std::string, std::vector<double>> times;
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
    // Large blocks go back to the system when freed, so the peak-memory counter sees every
    // picture buffer as the fresh memory it is in a long-running host.
    mallopt (M_MMAP_THRESHOLD, 128 * 1024);

    PrivateHome home;
    const juce::ScopedJuceInitialiser_GUI juce;
    if (! bench::startVips (argv[0]))
        return 1;

    // Five repetitions unless the command line says otherwise; the ratios use their medians.
    std::vector<char*> args (argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    if (std::none_of (args.begin(), args.end(), [] (const char* a) { return std::strncmp (a, "--benchmark_repetitions", 23) == 0; }))
        args.push_back (repetitions.data());
    auto count = (int) args.size();

    benchmark::Initialize (&count, args.data());
    if (benchmark::ReportUnrecognizedArguments (count, args.data()))
        return 1;

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    bench::stopVips();
    return 0;
}
