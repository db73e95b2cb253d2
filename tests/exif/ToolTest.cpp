// moravel-exif as people run it: output shape and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestFiles.h"

using namespace exif_fixtures;
using namespace exif_test;

namespace {

// Status stays -1 when the pipe could not be opened, and is also -1 when the command did not exit
// normally, so it never equals an exit code.
struct TRun {
    int Status = -1;
    std::string Out;
};

// stdout, or stdout and stderr together; never more than ten seconds.
TRun RunTool(const std::string& args, bool withErrors = false)
{
    TRun r;
    // The line goes through the shell, so callers put paths in single quotes. When the limit is
    // hit, timeout itself exits with 124, and a hanging tool shows up as a wrong status instead of
    // blocking the test run.
    const std::string cmd = "timeout 10 " + std::string(MORAVEL_EXIF_TOOL) + " " + args +
                            (withErrors ? " 2>&1" : " 2>/dev/null");
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    // Reads to the end of the output before pclose, so the tool can't be cut off by a closed pipe
    // while it still writes.
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    const int status = ::pclose(p);
    // pclose returns a wait status, not the exit code, so it has to be decoded first.
    r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

}  // namespace

TEST(Tool, SummaryTagsStatusAndExitCodes)
{
    TTempDir dir;
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "ACME");
    // The explicit length keeps the final zero as part of the six-byte value. In the tag listing
    // the tab and the line feed turn into dots and that zero is dropped, giving a.b.c.
    w.Add(ifd0, 0x010E, 2, 6, std::string("a\tb\nc\0", 6));
    const std::string jpg = dir.Write("one.jpg", ExifJpeg(w.Build()));
    const std::string none = dir.Write("none.bmp", "BM");

    TRun r = RunTool("'" + jpg + "' '" + none + "'");
    EXPECT_EQ(r.Status, 0);
    // The comparison stops before the date, which is the day of the test run.
    EXPECT_TRUE(r.Out.starts_with("== " + jpg + "\nFile Name: one.jpg\nFile Size: 0k\nFile Date: "))
        << r.Out;
    EXPECT_NE(r.Out.find("\nMake (Model): ACME ()\nDimensions: 0 x 0\nFlash: No\n== " + none +
                         "\nNo EXIF data\n"),
              std::string::npos)
        << r.Out;
    // The overlay text separates its lines with CR LF; the tool must print plain line feeds.
    EXPECT_EQ(r.Out.find('\r'), std::string::npos);

    r = RunTool("--tags --status '" + jpg + "'");
    EXPECT_EQ(r.Status, 0);
    // Tabs separate the columns. Make comes first although 0x010F is the higher number: the
    // entries appear in the order they were added, not sorted.
    EXPECT_EQ(r.Out,
              "== " + jpg + "\nReadMetadata: true; ExifFound: true; Status: <none>\n" +
                  "0\t0\t0x010F\tMake\t2\tACME\n1\t0\t0x010E\tImageDescription\t2\ta.b.c\n");

    // Wrong usage, be it no arguments or an unknown option, exits with 2, apart from the 1 for
    // unreadable files.
    EXPECT_EQ(RunTool("").Status, 2);
    EXPECT_EQ(RunTool("--bogus '" + jpg + "'").Status, 2);
    EXPECT_EQ(RunTool("--help").Status, 0);
}

TEST(Tool, TagTextsKeepOneEntryPerLine)
{
    TTempDir dir;
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory();
    w.Link(ifd0, 0x8769, exif);
    // The first eight bytes name the character code and are not shown. In the remaining text the
    // tab and line feed are printed as \x09 and \x0A, since raw ones would break the columns and
    // lines of the listing.
    w.Add(exif, 0x9286, 7, 16, std::string("ASCII\0\0\0a\tb\nc!!\0", 16));
    const std::string jpg = dir.Write("c.jpg", ExifJpeg(w.Build()));
    const TRun r = RunTool("--tags '" + jpg + "'");
    EXPECT_NE(r.Out.find("\tUserComment\t7\ta\\x09b\\x0Ac!!\n"), std::string::npos) << r.Out;
}

TEST(Tool, FilesThatCannotBeReadGiveTheSystemsErrorAndStatus1)
{
    TTempDir dir;
    const std::string good = dir.Write("good.jpg", "not a picture");
    const std::string folder = (dir.Dir / "folder.jpg").string();
    std::filesystem::create_directories(folder);
    const std::string fifo = (dir.Dir / "fifo.jpg").string();
    // Opening a FIFO for reading normally blocks until a writer appears, so a tool that simply
    // opened it would run into the time limit.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string locked = dir.Write("locked.jpg", "x");
    ::chmod(locked.c_str(), 0);
    const bool lockWorks = ::access(locked.c_str(), R_OK) != 0;  // not when run as root
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {(dir.Dir / "missing.jpg").string(), "No such file or directory"},
        {folder, "Is a directory"},
        {fifo, "Not a regular file"},  // refused at once, never waited on
        {locked, "Permission denied"},
    };
    for (const auto& c : cases) {
        if (c.path == locked && !lockWorks)
            continue;
        // With stderr merged in, the exact match also proves that no "==" heading is printed for a
        // file that can't be read.
        const TRun r = RunTool("'" + c.path + "'", true);
        EXPECT_EQ(r.Status, 1) << c.path;
        EXPECT_EQ(r.Out, "moravel-exif: " + c.path + ": " + c.error + "\n");
        // The other files are still read, and a readable file without EXIF
        // data is no error.
        const TRun both = RunTool("'" + c.path + "' '" + good + "'");
        // One unreadable file settles the exit status even though a later one is read without
        // trouble.
        EXPECT_EQ(both.Status, 1) << c.path;
        EXPECT_EQ(both.Out, "== " + good + "\nNo EXIF data\n");
    }
    const TRun alone = RunTool("'" + good + "'");
    EXPECT_EQ(alone.Status, 0);
    EXPECT_EQ(alone.Out, "== " + good + "\nNo EXIF data\n");
}
