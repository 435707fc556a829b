/*
 * Tests for CloseOnExecFiles, which writes and reads whole files through descriptors marked
 * close-on-exec from the moment they are opened. replace writes through a hidden file beside the
 * target, leaves no hidden file behind on success or failure, and deletes the target when given no
 * bytes. load reads a whole file and loadStart reads at most a given number of bytes. Both fail on
 * a missing path, a folder or a named pipe, and both read a file to its real end even when its
 * stated size is smaller. Each test works inside its own temporary folder, so it can count every
 * file left there.
 */
#include "core/system/CloseOnExecFiles.h"
#include "support/OpenedFiles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

using namespace varnolt;

namespace
{
juce::MemoryBlock blockOf (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); }

std::string textOf (const juce::MemoryBlock& block) { return block.toString().toStdString(); }

// Uses a temporary file's unique path as the name of a folder, which is deleted with all its
// contents when the object goes.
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

    const std::string big (300000, 'x'); // more than one write and one read
    // The second text is longer than the first and the third is shorter, so each replacement must
    // shrink the file as well as grow it.
    for (const auto& contents : { std::string ("first"), std::string ("second, longer than the first"), std::string ("3"), big })
    {
        const auto bytes = blockOf (contents);
        ASSERT_TRUE (CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize()));
        juce::MemoryBlock read;
        ASSERT_TRUE (CloseOnExecFiles::load (file, read));
        EXPECT_EQ (textOf (read), contents);
        EXPECT_EQ (file.getSize(), (juce::int64) contents.size());
        // The first count skips hidden files and the second does not. Both being 1 means only the
        // target exists beside nothing hidden.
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
    // The folder "missing" is never created, so the write cannot open its hidden file at all.
    const auto missingFolder = temporary.folder.getChildFile ("missing").getChildFile ("picture.jpeg");
    const auto bytes = blockOf ("data");
    EXPECT_FALSE (CloseOnExecFiles::replace (missingFolder, bytes.getData(), bytes.getSize()));

    // A folder where the file should be: the write fails and the hidden file is removed.
    const auto folderInTheWay = temporary.folder.getChildFile ("taken.jpeg");
    folderInTheWay.getChildFile ("inside").create();
    EXPECT_FALSE (CloseOnExecFiles::replace (folderInTheWay, bytes.getData(), bytes.getSize()));
    // Only the folder "taken.jpeg" remains, so the hidden file written before the failure is gone.
    EXPECT_EQ (temporary.folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 1);

    // It is filled in advance, so the checks below show that a failed load leaves its output
    // untouched.
    juce::MemoryBlock read = blockOf ("unchanged");
    EXPECT_FALSE (CloseOnExecFiles::load (missingFolder, read));
    EXPECT_FALSE (CloseOnExecFiles::load (temporary.folder, read)); // a folder is no file
    EXPECT_EQ (textOf (read), "unchanged");

    // An empty file reads as empty.
    const auto empty = temporary.folder.getChildFile ("empty.jpeg");
    ASSERT_TRUE (empty.create());
    EXPECT_TRUE (CloseOnExecFiles::load (empty, read));
    EXPECT_EQ (read.getSize(), 0u);
}

TEST (CloseOnExecFiles, EveryDescriptorIsCloseOnExecFromTheMomentItIsOpened)
{
    TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("picture.jpeg");
    const auto bytes = blockOf ("picture bytes");
    juce::MemoryBlock read;

    // Records the descriptors opened from here on, with their path and whether close-on-exec was
    // set.
    const test::OpenedFiles opened;
    ASSERT_TRUE (CloseOnExecFiles::replace (file, bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (CloseOnExecFiles::load (file, read));
    ASSERT_TRUE (CloseOnExecFiles::loadStart (file, 4, read));
    EXPECT_EQ (textOf (read), "pict");

    // The hidden file that is written, then the file read twice: each seen, each marked.
    const auto seen = opened.inside (temporary.folder);
    // Three descriptors: the hidden file written by replace, the file opened by load and the file
    // opened by loadStart.
    ASSERT_EQ (seen.size(), 3u);
    for (const auto& descriptor : seen)
        EXPECT_TRUE (descriptor.closeOnExec) << descriptor.path;

    // The recording tells a descriptor without the flag from one with it.
    const int plain = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY);
    ASSERT_GE (plain, 0);
    ::close (plain);
    const auto withPlain = opened.inside (temporary.folder);
    ASSERT_EQ (withPlain.size(), 4u);
    EXPECT_FALSE (withPlain.back().closeOnExec);
}

TEST (CloseOnExecFiles, ANamedPipeIsRefusedWithoutWaitingForAWriter)
{
    TemporaryFolder temporary;
    const auto pipe = temporary.folder.getChildFile ("picture.jpeg");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    // Both reads must give up on a pipe. An open for reading on a pipe with no writer would
    // otherwise block.
    const std::function<bool()> reads[] = {
        [&] {
            juce::MemoryBlock read;
            return CloseOnExecFiles::load (pipe, read);
        },
        [&] {
            juce::MemoryBlock read;
            return CloseOnExecFiles::loadStart (pipe, 8, read);
        },
    };
    for (const auto& read : reads)
    {
        auto result = std::async (std::launch::async, read);
        // After 20 s the read counts as stuck. Opening a writer without blocking then lets the
        // stuck open return, so the test ends instead of hanging.
        if (result.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            ADD_FAILURE() << "the read waits for a writer";
            // A writer lets the waiting open return.
            const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            result.wait();
            ::close (writer);
        }
        EXPECT_FALSE (result.get());
    }
}

TEST (CloseOnExecFiles, LoadStartReadsAtMostWhatItIsAsked)
{
    TemporaryFolder temporary;
    const auto file = temporary.folder.getChildFile ("picture.png");
    const std::string contents (100000, 'p');
    ASSERT_TRUE (CloseOnExecFiles::replace (file, contents.data(), contents.size()));

    struct Case
    {
        size_t maxBytes, expected;
    };
    // Zero bytes asked gives an empty block. A request larger than the 100000-byte file yields the
    // whole file.
    for (const auto& c : { Case { 0, 0 }, Case { 8, 8 }, Case { 65537, 65537 }, Case { 100000, 100000 }, Case { 200000, 100000 } })
    {
        juce::MemoryBlock read;
        ASSERT_TRUE (CloseOnExecFiles::loadStart (file, c.maxBytes, read)) << c.maxBytes;
        EXPECT_EQ (read.getSize(), c.expected) << c.maxBytes;
    }
}

TEST (CloseOnExecFiles, AFileThatHoldsMoreThanItsStatedSizeIsReadToItsEnd)
{
    // The kernel's status files state a size of 0 and hold text: as a file that grew after it
    // was measured.
    const juce::File status ("/proc/self/status");
    // A stated size of 0 means a read that trusted the size would return nothing.
    ASSERT_EQ (status.getSize(), 0);

    juce::MemoryBlock whole;
    ASSERT_TRUE (CloseOnExecFiles::load (status, whole));
    EXPECT_GT (whole.getSize(), 100u);
    EXPECT_TRUE (whole.toString().startsWith ("Name:"));
    EXPECT_TRUE (whole.toString().contains ("VmRSS:"));

    juce::MemoryBlock start;
    ASSERT_TRUE (CloseOnExecFiles::loadStart (status, 5, start));
    EXPECT_EQ (start.toString(), "Name:");
}
