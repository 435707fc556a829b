// Writes the fuzz targets' seed corpora into fuzz/corpus/<target>/, from the same fixture code
// the tests use: small valid inputs of every kind each parser takes, for the fuzzer to mutate.
// Usage: varnolt_fuzz_seeds <fuzz/corpus folder>

#include "FuzzSupport.h"

#include "core/images/PictureFixtures.h"
#include "core/state/StateBlob.h"

#include <cstdio>

namespace
{
using varnolt::test::Bytes;

// Names the corpus folder of one fuzz target; the folder is made only when the first seed is
// written into it.
struct SeedFolder
{
    juce::File folder;

    // Makes the folder on every call, so callers need no set-up step. A failed write is reported
    // on stderr but does not stop the run, and the remaining seeds are still written.
    void put (const char* name, const void* data, size_t size) const
    {
        folder.createDirectory();
        if (! folder.getChildFile (name).replaceWithData (data, size))
            std::fprintf (stderr, "cannot write %s\n", name);
    }
    // These overloads pass the raw bytes on unchanged; text is written without a terminating null,
    // so each file holds exactly what the parser would receive.
    void put (const char* name, const Bytes& bytes) const { put (name, bytes.data(), bytes.size()); }
    void put (const char* name, const std::string& text) const { put (name, text.data(), text.size()); }
    void put (const char* name, const juce::MemoryBlock& block) const { put (name, block.getData(), block.getSize()); }
};

// Every image seed comes from the one shared JPEG or from a small fixture. The file names record
// the orientation value and byte order passed to each EXIF segment, and one seed puts an XMP
// segment ahead of the EXIF one.
void writeImages (const SeedFolder& out, const Bytes& jpeg)
{
    using namespace varnolt::test;
    out.put ("pattern.jpg", jpeg);
    out.put ("pattern.png", encodePng (makePatternImage (12, 9, juce::Image::ARGB)));
    out.put ("tiny.gif", makeTinyGif());
    out.put ("exif-6-little-endian.jpg", withSegments (jpeg, { makeExifApp1 (6, true) }));
    out.put ("exif-3-big-endian.jpg", withSegments (jpeg, { makeExifApp1 (3, false) }));
    out.put ("xmp-then-exif-8.jpg", withSegments (jpeg, { makeXmpApp1(), makeExifApp1 (8, true) }));
}

void writeStateBlobs (const SeedFolder& out, const Bytes& jpeg)
{
    // Mode 2 carries a local track title, while mode 1 carries the project, version and track ids
    // that the cloud JSON below also uses.
    const auto localXml = R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="2" pluginVersion="11" localTrackTitle="Track"/>)";
    const auto cloudXml = R"(<?xml version="1.0" encoding="UTF-8"?> <savedParams mode="1" pluginVersion="11" selectedProjectId="p1" selectedVersionId="v1" selectedTrackId="t1"/>)";
    // The keys a and b match the picture ids given to the first write, so the metadata and the
    // pictures describe the same items.
    const std::string metadata = R"({"a":{"description":"first","inserted_at":"2026-01-01T00:00:00Z","position":0,"type":"picture"},)"
                                 R"("b":{"description":null,"inserted_at":"2026-01-02T00:00:00Z","position":1,"type":"picture"}})";
    const std::string project = R"({"id":"p1","title":"Song","versions":{"v1":{"inserted_at":"2026-01-01","tracks":{"t1":{"items":{}}}}}})";

    const juce::MemoryBlock picture (jpeg.data(), jpeg.size());
    juce::MemoryBlock blob;
    // The same block is handed to every write, and each put follows its write at once, so every
    // file holds what that call left in the block.
    varnolt::StateBlob::write (blob, localXml, metadata, { { "a", picture }, { "b", picture } });
    out.put ("local-two-pictures.blob", blob);
    varnolt::StateBlob::write (blob, cloudXml, project, { { "x", picture } });
    out.put ("cloud-project.blob", blob);
    varnolt::StateBlob::write (blob, localXml, "", {});
    out.put ("local-empty.blob", blob);
    varnolt::StateBlob::writeUnsavedProject (blob);
    out.put ("unsaved-project.blob", blob);
}

// The extra text goes after the closing brace of the picture object, so it must begin with a
// comma; with "" the result is {"id":"a1","picture":{"dataUrl":"…"}}.
std::string pictureBody (const char* id, const Bytes& jpeg, const char* extra)
{
    return std::string (R"({"id":")") + id + R"(","picture":{"dataUrl":")" + varnolt::test::toDataUrl (jpeg).toStdString() + "\"}" + extra + "}";
}

void writePictureBodies (const SeedFolder& out, const Bytes& jpeg)
{
    out.put ("plain.json", pictureBody ("a1", jpeg, ""));
    out.put ("described.json", pictureBody ("a2", jpeg, R"(,"description":"on the desk","position":3,"type":"picture")"));
    // Has no id and a four-character base64 payload, so the parser meets a missing field.
    out.put ("no-id.json", std::string (R"({"picture":{"dataUrl":"data:image/jpeg;base64,AAAA"}})"));
}

void writeHttpRequests (const SeedFolder& out, const Bytes& jpeg)
{
    const auto body = pictureBody ("h1", jpeg, "");
    // The length is taken from the body itself, so the header matches the bytes that follow.
    out.put ("post.http", "POST /picture HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
                              + std::to_string (body.size()) + "\r\n\r\n" + body);
    // One two-byte chunk holding {} and then the zero-length chunk that ends the body.
    out.put ("chunked.http", std::string ("POST /picture?x=1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n"));
    // Two requests on one connection, the second with an empty body, so keep-alive parsing gets a
    // seed.
    out.put ("keep-alive-two.http", std::string ("POST /picture HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}POST /picture HTTP/1.1\r\nContent-Length: 0\r\n\r\n"));
    out.put ("get.http", std::string ("GET / HTTP/1.0\r\n\r\n"));
    // The body [1,2] is exactly the five bytes declared.
    out.put ("expect-continue.http", std::string ("POST /picture HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n[1,2]"));
}

void writeServiceAnswers (const SeedFolder& out)
{
    out.put ("user.json", std::string (R"({"user":{"id":"u1","email":"a@b.c","account_id":"acc"}})"));
    out.put ("projects.json", std::string (R"({"projects":{"p1":{"id":"p1","title":"Song","versions":{"v1":{"inserted_at":"2026-01-01",)"
                                           R"("tracks":{"t1":{"items":{"i1":{"id":"i1","type":"picture","url":{"full":"https://h/f.jpg"}},)"
                                           R"("n1":{"id":"n1","type":"note"}}}}},"v2":{"inserted_at":"2026-02-01","tracks":{}}}}}})"));
    out.put ("project.json", std::string (R"({"id":"p2","title":"Other","versions":[{"inserted_at":"2026-03-01"}]})"));
    out.put ("created-item.json", std::string (R"({"id":"i9","type":"picture","description":"new","position":2})"));
    // An id that must be escaped to name one member in the patch path.
    out.put ("created-item-odd-id.json", std::string (R"({"id":"i/9~1","type":"picture","description":"odd id"})"));
    out.put ("pushed.json", std::string (R"({"url":"https://service.example/pushed/p.jpg","type":"picture"})"));
}
} // namespace

int main (int argc, char** argv)
{
    // Exactly one argument is accepted; anything else prints the usage and returns 2.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <fuzz/corpus folder>\n", argv[0]);
        return 2;
    }
    // A relative argument is resolved against the working directory.
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    // One 16 by 12 JPEG is built once and shared by every writer.
    const auto jpeg = varnolt::test::encodeJpeg (varnolt::test::makePatternImage (16, 12));

    // Each subfolder name is the corpus folder of one fuzz target.
    writeImages ({ root.getChildFile ("image") }, jpeg);
    writeStateBlobs ({ root.getChildFile ("state_blob") }, jpeg);
    writePictureBodies ({ root.getChildFile ("picture_post") }, jpeg);
    writeHttpRequests ({ root.getChildFile ("http_request") }, jpeg);
    writeServiceAnswers ({ root.getChildFile ("service_answer") });
    // Returns 0 even when a write failed; those failures show only on stderr.
    return 0;
}
