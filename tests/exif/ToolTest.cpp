// moravel-exif as people run it: output shape and exit status.
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/wait.h>

#include "TestFiles.h"

using namespace exif_fixtures;
using namespace exif_test;

namespace {

struct TRun {
    int Status = -1;
    std::string Out;
};

TRun RunTool(const std::string& args)
{
    TRun r;
    const std::string cmd = std::string(MORAVEL_EXIF_TOOL) + " " + args + " 2>/dev/null";
    std::FILE* p = ::popen(cmd.c_str(), "r");
    if (!p)
        return r;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        r.Out.append(buf, n);
    const int status = ::pclose(p);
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
    w.Add(ifd0, 0x010E, 2, 6, std::string("a\tb\nc\0", 6));
    const std::string jpg = dir.Write("one.jpg", ExifJpeg(w.Build()));
    const std::string none = dir.Write("none.bmp", "BM");

    TRun r = RunTool("'" + jpg + "' '" + none + "'");
    EXPECT_EQ(r.Status, 0);
    EXPECT_TRUE(r.Out.starts_with("== " + jpg + "\nFile Name: one.jpg\nFile Size: 0k\nFile Date: "))
        << r.Out;
    EXPECT_NE(r.Out.find("\nMake (Model): ACME ()\nDimensions: 0 x 0\nFlash: No\n== " + none +
                         "\nNo EXIF data\n"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find('\r'), std::string::npos);

    r = RunTool("--tags --status '" + jpg + "'");
    EXPECT_EQ(r.Status, 0);
    EXPECT_EQ(r.Out,
              "== " + jpg + "\nReadMetadata: true; ExifFound: true; Status: <none>\n" +
                  "0\t0\t0x010F\tMake\t2\tACME\n1\t0\t0x010E\tImageDescription\t2\ta.b.c\n");

    r = RunTool("--status '" + (dir.Dir / "missing.jpg").string() + "'");
    EXPECT_EQ(r.Status, 0);
    EXPECT_NE(r.Out.find("ReadMetadata: false; ExifFound: false; Status: \nNo EXIF data\n"),
              std::string::npos)
        << r.Out;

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
    w.Add(exif, 0x9286, 7, 16, std::string("ASCII\0\0\0a\tb\nc!!\0", 16));
    const std::string jpg = dir.Write("c.jpg", ExifJpeg(w.Build()));
    const TRun r = RunTool("--tags '" + jpg + "'");
    EXPECT_NE(r.Out.find("\tUserComment\t7\ta\\x09b\\x0Ac!!\n"), std::string::npos) << r.Out;
}
