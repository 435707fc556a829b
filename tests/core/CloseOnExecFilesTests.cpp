/*
 * Tests CloseOnExecFiles: replace must write each content whole over the previous one without
 * leaving any file beside it, and must delete the file when given no bytes; replace and load must
 * return false on failure, and a failed load must leave the caller's block as it was.
 */
#include "core/CloseOnExecFiles.h"

#include <gtest/gtest.h>

using namespace varnolt;

namespace
{
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

std::string textOf (const juce::MemoryBlock& block) { return block.toString().toStdString(); }

// juce::TemporaryFile only supplies a unique name here; the folder is made from it and removed
// with its contents.
struct TemporaryFolder
{
    juce::TemporaryFile holder { "folder" };
    juce::File folder = holder.getFile();
    TemporaryFolder() { folder.createDirectory(); }
    ~TemporaryFolder() { folder.deleteRecursively(); }
};
} // namespace

TEST (CloseOnExecFiles, ReplaceWritesWholeFilesAndLeavesNothingBeside)
{
    TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("2024-01-02_03-04-05_Track_id.jpeg");

    // Contents shrink as well as grow in this order, so a stale tail from a longer earlier write
    // would show in the size check.
    const std::string big (300000, 'x'); // more than one write and one read
    for (const auto& contents : { std::string ("first"), std::string ("second, longer than the first"), std::string ("3"), big })
    {
        const auto bytes = blockOf (contents);
        ASSERT_TRUE (CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize()));
        juce::MemoryBlock read;
        ASSERT_TRUE (CloseOnExecFiles::load (file, read));
        EXPECT_EQ (textOf (read), contents);
        EXPECT_EQ (file.getSize(), (juce::int64) contents.size());
        // The first count skips hidden files and the second does not; both being 1 shows no hidden
        // temporary file is left.
        EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
        EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1); // no hidden leftover
    }

    // No bytes deletes the file, as juce::File::replaceWithData does.
    EXPECT_TRUE (CloseOnExecFiles::replace (file, nullptr, 0));
    EXPECT_FALSE (file.exists());
}

TEST (CloseOnExecFiles, FailuresAreReportedAndLeaveNothingBehind)
{
    TemporaryFolder temporary;
    const auto missingFolder = temporary.folder.getChildFile ("missing").getChildFile ("picture.jpeg");
    const auto bytes = blockOf ("data");
    EXPECT_FALSE (CloseOnExecFiles::replace (missingFolder, bytes.getData(), bytes.getSize()));

    // A folder where the file should be: the write fails and the hidden file is removed.
    const auto folderInTheWay = temporary.folder.getChildFile ("taken.jpeg");
    // Creating a file inside it makes "taken.jpeg" a folder.
    folderInTheWay.getChildFile ("inside").create();
    EXPECT_FALSE (CloseOnExecFiles::replace (folderInTheWay, bytes.getData(), bytes.getSize()));
    // The only child left is the "taken.jpeg" folder itself.
    EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    juce::MemoryBlock read = blockOf ("unchanged");
    EXPECT_FALSE (CloseOnExecFiles::load (missingFolder, read));
    EXPECT_FALSE (CloseOnExecFiles::load (temporary.folder, read)); // a folder is no file
    // Both failed loads left the block untouched.
    EXPECT_EQ (textOf (read), "unchanged");

    // An empty file reads as empty.
    const auto empty = temporary.folder.getChildFile ("empty.jpeg");
    ASSERT_TRUE (empty.create());
    // Success with zero bytes, not a failure.
    EXPECT_TRUE (CloseOnExecFiles::load (empty, read));
    EXPECT_EQ (read.getSize(), 0u);
}
