/*
 * Tests rotating, deleting and describing the processor's pictures, both in its in-memory maps and
 * in the local save folder. EditingProcessor adds the folder path and a locked read of a decoded
 * image to the picture-folder fixture. Each test adds pictures as JPEG or PNG data URLs and calls
 * the editing methods on the message thread. It then checks the maps under documentLock, the
 * trigger writes, and the bytes or sizes of the files.
 */
#include "PictureFixtures.h"
#include "ProcessorTestSupport.h"

#include "core/ImageUtilities.h"

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
struct EditingProcessor : PictureFolderProcessor
{
    juce::File folder() { return juce::File (processor->getLocalSaveFolder (false)); }

    juce::Image image (const juce::String& id)
    {
        // pictureImages is read under documentLock, the same lock the tests hold for the other
        // maps; at throws if the id is absent.
        const juce::ScopedLock lock (processor->documentLock);
        return processor->pictureImages.at (id);
    }
};

bool samePixels (const juce::Image& a, const juce::Image& b)
{
    // Bounds that differ fail at once; otherwise every pixel's colour is compared.
    if (a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}
} // namespace

TEST (PictureEditing, RotationTurnsStoredPicturesAndFiles)
{
    EditingProcessor p;
    const auto png = encodePng (makePatternImage (6, 4));
    ASSERT_TRUE (p->addPicture ("pngpic", toDataUrl (png, "image/png"), {}));
    ASSERT_TRUE (p->addPicture ("jpgpic", toDataUrl (encodeJpeg (makeSolidImage (6, 4, juce::Colours::red))), {}));

    // A file named .PNG in upper case is still rewritten as PNG.
    const auto pngFile = p.folder().findChildFiles (juce::File::findFiles, false, "*pngpic*")[0];
    const auto upperPng = pngFile.withFileExtension ("PNG");
    ASSERT_TRUE (pngFile.moveFileTo (upperPng));

    const auto before = p.image ("jpgpic");
    PropertyRecorder trigger (StateIds::trigger);
    runOnMessageThread ([&]
    {
        p->state.live().addListener (&trigger);
        p->rotatePicture ("jpgpic", true);
        p->rotatePicture ("pngpic", true);
        p->rotatePicture ("unknown", true);
        p->state.live().removeListener (&trigger);
    });
    // Each known picture gives a pictures trigger and then a picturesHD trigger, each preceded by
    // null; the unknown id writes nothing.
    EXPECT_EQ (trigger.texts(), juce::StringArray ({ "null", "pictures", "null", "picturesHD",
                                                     "null", "pictures", "null", "picturesHD" }));

    const auto after = p.image ("jpgpic");
    EXPECT_EQ (after.getWidth(), 4);
    EXPECT_EQ (after.getHeight(), 6);
    // EXIF orientation 6 is a quarter turn clockwise, so the 6×4 picture becomes 4×6.
    EXPECT_TRUE (samePixels (after, applyExifOrientation (before, 6)));

    juce::MemoryBlock rewritten;
    upperPng.loadFileAsData (rewritten);
    const auto turned = juce::ImageFileFormat::loadFrom (rewritten.getData(), rewritten.getSize());
    EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (*std::make_unique<juce::MemoryInputStream> (rewritten, false)));
    // The source pattern is converted to the decoded file's pixel format, so the lossless PNG can
    // be compared pixel for pixel.
    EXPECT_TRUE (samePixels (turned, applyExifOrientation (makePatternImage (6, 4).convertedToFormat (turned.getFormat()), 6)));

    const auto jpegFile = p.folder().findChildFiles (juce::File::findFiles, false, "*jpgpic*")[0];
    // JPEG is lossy, so only the turned width is checked for that file.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (jpegFile).getWidth(), 4);

    // Counter-clockwise then clockwise gives the same pixels back.
    runOnMessageThread ([&] { p->rotatePicture ("pngpic", false); p->rotatePicture ("pngpic", true); });
    juce::MemoryBlock again;
    upperPng.loadFileAsData (again);
    // Byte equality needs the PNG writer to give the same output for the same pixels after the two
    // opposite turns.
    EXPECT_EQ (toBytes (again), toBytes (rewritten));
}

TEST (PictureEditing, DeletionRemovesFilesAndTheEmptyFolder)
{
    EditingProcessor p;
    for (auto id : { "A", "B" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makeSolidImage (4, 4, juce::Colours::red))), {}));
    const auto folder = p.folder();
    ASSERT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);

    runOnMessageThread ([&] { p->deletePicture ("A"); });
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    {
        const juce::ScopedLock lock (p->documentLock);
        EXPECT_EQ (p->picturesMetadata.count ("A"), 0u);
        EXPECT_EQ (p->pictureImages.count ("A"), 0u);
        EXPECT_EQ (p->cachedPictures.count ("A"), 0u);
        // Deleting A moves B up to position 0.
        EXPECT_EQ (p->picturesMetadata.at ("B").position, 0);
    }

    runOnMessageThread ([&] { p->deletePicture ("B"); });
    // Deleting the last picture also removes the folder itself.
    EXPECT_FALSE (folder.exists());
}

TEST (PictureEditing, WildcardAndEmptyIdsTouchNoOtherFiles)
{
    EditingProcessor p;
    // The ids here are empty, holding a wildcard, holding a comma, and plain; none of the edits
    // below may reach abc's file.
    for (auto id : { "", "a*", "b,c", "abc" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));
    const auto folder = p.folder();
    const auto abcFile = folder.findChildFiles (juce::File::findFiles, false, "*abc*")[0];
    juce::MemoryBlock original;
    abcFile.loadFileAsData (original);

    runOnMessageThread ([&]
    {
        p->rotatePicture ("", true);
        p->rotatePicture ("a*", true);
        p->deletePicture ("");
        p->deletePicture ("a*");
        p->deletePicture ("b,c");
    });

    EXPECT_TRUE (abcFile.existsAsFile());
    juce::MemoryBlock now;
    abcFile.loadFileAsData (now);
    // abc's bytes are unchanged, so no file pattern built from another id matched it.
    EXPECT_EQ (toBytes (now), toBytes (original));
}

TEST (PictureEditing, FilesOnlyWhenLocalSaveIsExactlyOneAndAFolderIsSet)
{
    // There are two cases: localSave is 0 with a folder set, or localSave is 1 with the folder
    // cleared. In both, the edits must leave the file alone.
    for (auto [localSave, folderSet] : { std::pair { "0", true }, std::pair { "1", false } })
    {
        EditingProcessor p;
        ASSERT_TRUE (p->addPicture ("pic", toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));
        const auto file = p.folder().findChildFiles (juce::File::findFiles, false, "*pic*")[0];
        p->appProperties.getUserSettings()->setValue ("localSave", localSave);
        if (! folderSet)
            p->appProperties.getUserSettings()->setValue ("localSaveFolder", "");

        runOnMessageThread ([&] { p->rotatePicture ("pic", true); p->deletePicture ("pic"); });
        EXPECT_TRUE (file.existsAsFile()) << localSave;
        // A width of 4 shows the 4×2 picture on disk was not turned.
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (file).getWidth(), 4) << localSave;
    }
}

TEST (PictureEditing, Descriptions)
{
    EditingProcessor p;
    ASSERT_TRUE (p->addPicture ("pic", toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));

    PropertyRecorder trigger (StateIds::trigger);
    runOnMessageThread ([&]
    {
        p->state.live().addListener (&trigger);
        // Setting an empty description where none is set writes no trigger. Only the change to
        // first writes a trigger, and the unknown id writes none.
        p->setPictureDescription ("pic", "");
        p->setPictureDescription ("pic", "first");
        p->setPictureDescription ("unknown", "x");
        p->state.live().removeListener (&trigger);
    });
    EXPECT_EQ (trigger.texts(), juce::StringArray ({ "null", "pictures", "null", "pictures" }));
    {
        const juce::ScopedLock lock (p->documentLock);
        EXPECT_EQ (p->picturesMetadata.at ("pic").description.value_or ("none"), "first");
        EXPECT_EQ (p->picturesMetadata.count ("unknown"), 0u);
    }
    runOnMessageThread ([&] { p->setPictureDescription ("pic", ""); });
    const juce::ScopedLock lock (p->documentLock);
    // Setting the description back to empty clears the optional rather than storing an empty
    // string.
    EXPECT_FALSE (p->picturesMetadata.at ("pic").description.has_value());
}
