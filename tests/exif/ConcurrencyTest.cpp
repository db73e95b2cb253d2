// Two reads on two threads at the same time give exactly what each gives alone.
#include <gtest/gtest.h>

#include <thread>

#include "TestFiles.h"

using namespace moravel;
using namespace exif_fixtures;
using namespace exif_test;

namespace {

// Flattens one read into a single string, so comparing two reads is one string comparison. The
// metadata object is local to the call, so nothing in it passes from one read to the next; without
// a reader only the status line remains.
std::string Describe(const std::string& path)
{
    TMetadataFile file(255);
    std::string out = file.ReadMetadata(path) ? "read\n" : "not read\n";
    if (const TExifReader* r = file.ExifReader()) {
        out += r->OverlaySummary() + "\n" + r->VisitedText() + "\n";
        for (const auto& e : r->Tags())
            out += std::string(e.TagName) + "=" + e.Text + "\n";
    }
    return out;
}

std::string CanonFile()
{
    TTiffWriter w(false);
    const int ifd0 = w.AddDirectory(), exif = w.AddDirectory(), gps = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "Canon");
    w.Link(ifd0, 0x8769, exif);
    w.Link(ifd0, 0x8825, gps);
    w.Rational(exif, 0x829A, 1, 60);
    // The lambda needs its own position because the entry stores an absolute offset. One entry
    // takes 2 + 12 + 4 bytes, so the four shorts start at at + 18.
    w.Computed(exif, 0x927C, 7, [&](std::uint32_t at) {
        const TOrder o{false};
        std::string ifd = o.U16(1) + o.U16(0x0001) + o.U16(3) + o.U32(4) + o.U32(at + 18) +
                          o.U32(0) + o.Shorts({0, 1, 0, 2});
        return ifd;
    });
    w.Rational(gps, 0x0002, 48, 1);
    return ExifJpeg(w.Build());
}

std::string NikonTiff()
{
    TTiffWriter w(true);
    const int ifd0 = w.AddDirectory(), sub = w.AddDirectory();
    w.Ascii(ifd0, 0x010F, "NIKON CORPORATION");
    w.Ascii(ifd0, 0x0110, "NIKON D70");
    w.Link(ifd0, 0x014A, sub);
    w.Short(sub, 0x0100, 3008);
    w.Short(sub, 0x0101, 2000);
    return w.Build(64);
}

}  // namespace

TEST(Concurrency, TwoReadsAtOnceMatchTheirSingleReads)
{
    TTempDir dir;
    const std::string a = dir.Write("a.jpg", CanonFile());
    const std::string b = dir.Write("b.tif", NikonTiff());
    const std::string wantA = Describe(a), wantB = Describe(b);
    // Both baselines must hold real values, since two failed reads would also match each other. A
    // failed ASSERT returns here, before there is a thread left to join.
    ASSERT_NE(wantA.find("Macro mode=Macro"), std::string::npos) << wantA;
    ASSERT_NE(wantB.find("Dimensions: 3008 x 2000"), std::string::npos) << wantB;
    // Each counter is written by one thread and read after the joins, so plain ints suffice.
    int badA = 0, badB = 0;
    std::thread ta([&] {
        for (int i = 0; i < 300; ++i)
            badA += Describe(a) != wantA;
    });
    std::thread tb([&] {
        for (int i = 0; i < 300; ++i)
            badB += Describe(b) != wantB;
    });
    ta.join();
    tb.join();
    EXPECT_EQ(badA, 0);
    EXPECT_EQ(badB, 0);
}
