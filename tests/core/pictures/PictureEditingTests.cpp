/*
 * Drives picture editing through a test processor: rotating, deleting and describing stored
 * pictures. Results are checked in the store's display images, data URLs and metadata, in the
 * state tree's trigger property, and in the files in the local save folder. Edits run on the
 * message thread through runOnMessageThread, and the store and files are read directly afterwards.
 * LocalPictureFolder matches files to ids. Several tests plant ids that look like wildcards or
 * occur inside other names, to show that only a picture's own files change, and the last test pins
 * the file-name rule case by case.
 */
#include "core/images/PictureFixtures.h"
#include "core/images/SolidPng.h"
#include "plugin/ProcessorTestSupport.h"

#include "core/images/ImageUtilities.h"
#include "core/pictures/LocalPictureFolder.h"
#include "core/state/StateBlob.h"

#include <map>

#include <gtest/gtest.h>

using namespace varnolt;
using namespace varnolt::test;

namespace
{
// Shortcuts for the save folder and for one picture's display image by id.
struct EditingProcessor : PictureFolderProcessor
{
    juce::File folder() { return juce::File (processor->getLocalSaveFolder (false)); }

    juce::Image image (const juce::String& id)
    {
        return processor->getPictureStore().displayImages().at (id);
    }
};

// Compares colours through getPixelAt, so images in different pixel formats can still match,
// unlike a byte comparison.
bool sameColours (const juce::Image& a, const juce::Image& b)
{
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
    // The file is renamed in place, so the later loads read the same path the rotation has to
    // write back to.
    const auto upperPng = pngFile.withFileExtension ("PNG");
    ASSERT_TRUE (pngFile.moveFileTo (upperPng));

    // Kept from before the turn so the rotated display image can be compared with
    // applyExifOrientation 6, the clockwise turn.
    const auto before = p.image ("jpgpic");
    PropertyRecorder trigger (StateIds::trigger);
    runOnMessageThread ([&] {
        p->getStateTree().live().addListener (&trigger);
        p->rotatePicture ("jpgpic", true);
        p->rotatePicture ("pngpic", true);
        p->rotatePicture ("unknown", true);
        p->getStateTree().live().removeListener (&trigger);
    });
    // Each rotated picture publishes "pictures" then "picturesHD", each after a "null", so a
    // repeated name still changes the value and notifies. The unknown id adds nothing.
    EXPECT_EQ (trigger.texts(), juce::StringArray ({ "null", "pictures", "null", "picturesHD",
                                                     "null", "pictures", "null", "picturesHD" }));

    const auto after = p.image ("jpgpic");
    // The 6 x 4 picture becomes 4 x 6.
    EXPECT_EQ (after.getWidth(), 4);
    EXPECT_EQ (after.getHeight(), 6);
    EXPECT_TRUE (sameColours (after, applyExifOrientation (before, 6)));

    juce::MemoryBlock rewritten;
    upperPng.loadFileAsData (rewritten);
    const auto turned = juce::ImageFileFormat::loadFrom (rewritten.getData(), rewritten.getSize());
    EXPECT_TRUE (juce::PNGImageFormat().canUnderstand (*std::make_unique<juce::MemoryInputStream> (rewritten, false)));
    // Converts the source pattern to the loaded file's format first, so the comparison does not
    // hinge on which pixel format the PNG decodes to.
    EXPECT_TRUE (sameColours (turned, applyExifOrientation (makePatternImage (6, 4).convertedToFormat (turned.getFormat()), 6)));

    const auto jpegFile = p.folder().findChildFiles (juce::File::findFiles, false, "*jpgpic*")[0];
    // The JPEG file on disk is rewritten as well: a width of 4 means it was turned from 6 x 4.
    EXPECT_EQ (juce::ImageFileFormat::loadFrom (jpegFile).getWidth(), 4);

    // Counter-clockwise then clockwise gives the same pixels back.
    runOnMessageThread ([&] { p->rotatePicture ("pngpic", false); p->rotatePicture ("pngpic", true); });
    juce::MemoryBlock again;
    upperPng.loadFileAsData (again);
    // Matching the first rewrite byte for byte shows that the two opposite turns lose nothing and
    // the PNG is encoded the same way each time.
    EXPECT_EQ (toBytes (again), toBytes (rewritten));
}

TEST (PictureEditing, ATurnThatCannotBeEncodedLeavesThePictureAsItWas)
{
    // A saved picture is kept as its bytes, whatever they hold: this panorama decodes, but turned
    // upright it is taller than JPEG holds.
    EditingProcessor p;
    juce::MemoryBlock blob;
    // Loaded through setStateInformation rather than addPicture, so the picture is held as the
    // stored PNG bytes of 65535 x 1 grey pixels.
    StateBlob::write (blob, R"(<savedParams mode="2"/>)",
                      R"({"wide":{"description":null,"inserted_at":"2026-01-01T00:00:00Z","position":0,"type":"picture"}})",
                      { { "wide", toBlock (images::solidGreyPng (65535, 1)) } });
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    const auto before = p->getPictureStore().displayDataUrls();
    ASSERT_EQ (before.size(), 1u);

    runOnMessageThread ([&] { p->rotatePicture ("wide", true); });
    // The data URLs are compared whole, so the refused clockwise turn changed none of them.
    EXPECT_EQ (p->getPictureStore().displayDataUrls(), before);
    // Nor do turned pixels stand in for it.
    EXPECT_EQ (p.image ("wide").getWidth(), 65535);
    // The counter-clockwise turn is refused the same way.
    runOnMessageThread ([&] { p->rotatePicture ("wide", false); });
    EXPECT_EQ (p->getPictureStore().displayDataUrls(), before);
}

TEST (PictureEditing, DeletionRemovesFilesAndTheEmptyFolder)
{
    EditingProcessor p;
    for (auto id : { "A", "B" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makeSolidImage (4, 4, juce::Colours::red))), {}));
    const auto folder = p.folder();
    // Each added picture writes exactly one file.
    ASSERT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 2);

    runOnMessageThread ([&] { p->deletePicture ("A"); });
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 1);
    {
        EXPECT_EQ (p->getPictureStore().metadata().count ("A"), 0u);
        EXPECT_EQ (p->getPictureStore().displayImages().count ("A"), 0u);
        EXPECT_EQ (p->getPictureStore().displayDataUrls().count ("A"), 0u);
        // B moves up to position 0 once A is gone, so positions are renumbered on deletion.
        EXPECT_EQ (p->getPictureStore().metadata().at ("B").position, 0);
    }

    runOnMessageThread ([&] { p->deletePicture ("B"); });
    // Deleting the last picture removes the folder too, not just its files.
    EXPECT_FALSE (folder.exists());
}

TEST (PictureEditing, WildcardAndEmptyIdsTouchNoOtherFiles)
{
    EditingProcessor p;
    // Read as wildcard patterns, "" and "a*" would match the file of "abc". That file must survive
    // every rotation and deletion below with its bytes unchanged.
    for (auto id : { "", "a*", "b,c", "abc" })
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));
    const auto folder = p.folder();
    const auto abcFile = folder.findChildFiles (juce::File::findFiles, false, "*abc*")[0];
    juce::MemoryBlock original;
    abcFile.loadFileAsData (original);

    runOnMessageThread ([&] {
        p->rotatePicture ("", true);
        p->rotatePicture ("a*", true);
        p->deletePicture ("");
        p->deletePicture ("a*");
        p->deletePicture ("b,c");
    });

    EXPECT_TRUE (abcFile.existsAsFile());
    juce::MemoryBlock now;
    abcFile.loadFileAsData (now);
    EXPECT_EQ (toBytes (now), toBytes (original));
}

TEST (PictureEditing, FilesOnlyWhenLocalSaveIsExactlyOneAndAFolderIsSet)
{
    // Local save off with a folder set, and local save on with no folder. In both cases the 4 x 2
    // file keeps width 4 and survives deletion, so neither edit touched it.
    for (auto [localSave, folderSet] : { std::pair { "0", true }, std::pair { "1", false } })
    {
        EditingProcessor p;
        ASSERT_TRUE (p->addPicture ("pic", toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));
        const auto file = p.folder().findChildFiles (juce::File::findFiles, false, "*pic*")[0];
        p->getSettings().getUserSettings()->setValue ("localSave", localSave);
        if (! folderSet)
            p->getSettings().getUserSettings()->setValue ("localSaveFolder", "");

        runOnMessageThread ([&] { p->rotatePicture ("pic", true); p->deletePicture ("pic"); });
        EXPECT_TRUE (file.existsAsFile()) << localSave;
        EXPECT_EQ (juce::ImageFileFormat::loadFrom (file).getWidth(), 4) << localSave;
    }
}

TEST (PictureEditing, Descriptions)
{
    EditingProcessor p;
    ASSERT_TRUE (p->addPicture ("pic", toDataUrl (encodeJpeg (makeSolidImage (4, 2, juce::Colours::red))), {}));

    PropertyRecorder trigger (StateIds::trigger);
    runOnMessageThread ([&] {
        p->getStateTree().live().addListener (&trigger);
        p->setPictureDescription ("pic", "");
        p->setPictureDescription ("pic", "first");
        p->setPictureDescription ("unknown", "x");
        p->getStateTree().live().removeListener (&trigger);
    });
    // The three calls yield two publishes of "pictures".
    EXPECT_EQ (trigger.texts(), juce::StringArray ({ "null", "pictures", "null", "pictures" }));
    {
        EXPECT_EQ (p->getPictureStore().metadata().at ("pic").description.value_or ("none"), "first");
        EXPECT_EQ (p->getPictureStore().metadata().count ("unknown"), 0u);
    }
    runOnMessageThread ([&] { p->setPictureDescription ("pic", ""); });
    // Setting an empty description clears it to no value rather than storing empty text.
    EXPECT_FALSE (p->getPictureStore().metadata().at ("pic").description.has_value());
}

TEST (PictureEditing, AnIdFoundInsideOtherNamesTouchesOnlyItsOwnFiles)
{
    EditingProcessor p;
    const juce::StringArray targets { "_", "2" };
    // "12", "x2y", "2_" and "2x" contain "2", and "2_" also contains "_", so a substring match
    // would pick up their files too.
    const juce::StringArray others { "12", "x2y", "2_", "abc", "2x" };
    for (const auto& id : targets)
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makePatternImage (6, 4))), {}));
    for (const auto& id : others)
        ASSERT_TRUE (p->addPicture (id, toDataUrl (encodeJpeg (makePatternImage (6, 4))), {}));

    const auto folder = p.folder();
    std::map<juce::String, Bytes> before;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*"))
    {
        juce::MemoryBlock content;
        ASSERT_TRUE (file.loadFileAsData (content));
        before[file.getFileName()] = toBytes (content);
    }
    // One file per id, so no two ids collided on a file name.
    ASSERT_EQ (before.size(), (size_t) (targets.size() + others.size()));

    for (const auto& id : targets)
        EXPECT_EQ (LocalPictureFolder::findPictureFiles (folder, id).size(), 1) << id;

    runOnMessageThread ([&] { for (const auto& id : targets) p->rotatePicture (id, true); });
    for (const auto& [name, content] : before)
    {
        juce::MemoryBlock now;
        ASSERT_TRUE (folder.getChildFile (name).loadFileAsData (now)) << name;
        // Only files that isFileOfPicture assigns to a target may change; every other file must be
        // byte-identical.
        const bool isTarget = LocalPictureFolder::isFileOfPicture (name, "_") || LocalPictureFolder::isFileOfPicture (name, "2");
        EXPECT_EQ (toBytes (now) != content, isTarget) << name;
    }

    runOnMessageThread ([&] { for (const auto& id : targets) p->deletePicture (id); });
    for (const auto& [name, content] : before)
    {
        const bool isTarget = LocalPictureFolder::isFileOfPicture (name, "_") || LocalPictureFolder::isFileOfPicture (name, "2");
        // Deletion removes exactly the targets' files and leaves all others.
        EXPECT_EQ (folder.getChildFile (name).existsAsFile(), ! isTarget) << name;
    }
}

TEST (LocalPictureFolder, APicturesFilesAreTheNamesWrittenForItsId)
{
    struct Case
    {
        const char* fileName;
        const char* id;
        bool belongs;
    };
    // A file belongs when its name ends in "_" plus the id and an accepted extension such as
    // .jpeg, .jpg or an upper-case .PNG. For "2", names ending in "12" or "2x", or with "2" before
    // the underscore, do not count. .webp and a trailing .txt are refused, and so is "_pic.jpeg"
    // with nothing before the underscore. An empty id matches nothing, and "a*" does not match a
    // name written with "a_".
    for (const auto& c : { Case { "2026-03-07_14-05-09_Track_2.jpeg", "2", true },
                           Case { "2026-03-07_14-05-09_Track_12.jpeg", "2", false },
                           Case { "2026-03-07_14-05-09_Track_2x.jpeg", "2", false },
                           Case { "2026-03-07_14-05-09_Track2_abc.jpeg", "2", false },
                           Case { "2026-03-07_14-05-09_Track_2.jpeg.txt", "2", false },
                           Case { "2026-03-07_14-05-09_Track_2", "2", false },
                           Case { "2026-03-07_14-05-09_Track__.png", "_", true },
                           Case { "2026-03-07_14-05-09_Track_a_.png", "_", false },
                           Case { "2026-03-07_14-05-09_Track_x.gif", "_", false },
                           Case { "2026-03-07_14-05-09_Track_pic.PNG", "pic", true },
                           Case { "2026-03-07_14-05-09_Track_pic.jpg", "pic", true },
                           Case { "2026-03-07_14-05-09_Track_pic.webp", "pic", false },
                           Case { "_pic.jpeg", "pic", false },
                           Case { "2026-03-07_14-05-09_Track_a_b.jpeg", "a/b", true }, // separators are written as "_"
                           Case { "2026-03-07_14-05-09_Track_v1.2.jpeg", "v1.2", true },
                           Case { "2026-03-07_14-05-09_Track_.jpeg", "", false },
                           Case { "2026-03-07_14-05-09_Track_a_.jpeg", "a*", false } })
        EXPECT_EQ (LocalPictureFolder::isFileOfPicture (c.fileName, c.id), c.belongs) << c.fileName << " / " << c.id;
}
