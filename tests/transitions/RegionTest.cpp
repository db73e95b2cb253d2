/*
 * Checks regions, the copies clipped by them, the padded frame layout and the conversion to 32-bit
 * pixels, mostly against slow models that decide pixel by pixel. A region is made in a fixed
 * order: Begin with a clip, any number of rectangles or polygons, then Build into the result; the
 * builder is used again for the next one. The same shapes go into a mask, and the region must then
 * agree with it and be in canonical form. Random shapes come from generators with fixed seeds, and
 * guard bytes around the pixels show writes that go too far.
 */
#include "transitions/Region.h"
#include "transitions/FramePresent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

using namespace moravel;

namespace {

// Pixel mask of a w x h clip area, the brute-force model regions are checked against.
struct TMask {
    int W, H;
    // Holds char, not bool: vector<bool> packs its bits and could not hand out the reference that
    // At returns.
    std::vector<char> Bits;
    TMask(int w, int h) : W(w), H(h), Bits(static_cast<std::size_t>(w) * h, 0) {}
    // There is no bounds check, so x and y must lie within the mask; callers clip or test first.
    char& At(int x, int y) { return Bits[static_cast<std::size_t>(y) * W + x]; }
    // Takes the corners in any order, as the builder does. They must be sorted before clipping, or
    // a reversed rectangle would come out empty. Right and bottom are exclusive: (-3, -3, 2, 4)
    // sets columns 0 and 1 of rows 0 to 3.
    void AddRect(int x1, int y1, int x2, int y2)
    {
        if (x2 < x1)
            std::swap(x1, x2);
        if (y2 < y1)
            std::swap(y1, y2);
        for (int y = std::max(y1, 0); y < std::min(y2, H); ++y)
            for (int x = std::max(x1, 0); x < std::min(x2, W); ++x)
                At(x, y) = 1;
    }
};

// Winding number of the pixel centre (x + 0.5, y + 0.5), in doubled integer
// coordinates so it is exact; sets onEdge when the centre lies on an edge.
int Winding(const std::vector<TPoint>& poly, int x, int y, bool& onEdge)
{
    // Doubled centres are odd and doubled corners even, so a centre is never level with a corner
    // and no crossing is counted twice or missed.
    const std::int64_t px = 2 * std::int64_t{x} + 1, py = 2 * std::int64_t{y} + 1;
    int wn = 0;
    onEdge = false;
    for (std::size_t i = 0; i < poly.size(); ++i) {
        const std::int64_t x0 = 2 * std::int64_t{poly[i].X}, y0 = 2 * std::int64_t{poly[i].Y};
        // The modulo joins the last point to the first, so polygons need not repeat their starting
        // point.
        const std::int64_t x1 = 2 * std::int64_t{poly[(i + 1) % poly.size()].X};
        const std::int64_t y1 = 2 * std::int64_t{poly[(i + 1) % poly.size()].Y};
        // The sign tells on which side of the edge the centre lies. Only edges to its right count,
        // plus one going down and minus one going up. For the rectangle 10..40 by 10..30 and pixel
        // (20, 20), the right edge gives -(41 - 80) * 40 = 1560 and counts, while the left edge
        // gives 840 going up and does not, so the winding is 1.
        const std::int64_t cross = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
        // A horizontal edge has y0 equal to y1, fits neither branch and adds nothing.
        if (y0 <= py && py < y1) {
            if (cross == 0)
                onEdge = true;
            if (cross > 0)
                ++wn;
        } else if (y1 <= py && py < y0) {
            if (cross == 0)
                onEdge = true;
            if (cross < 0)
                --wn;
        }
    }
    return wn;
}

// Also looks two pixels beyond the mask on each side, where the region must contain nothing.
// Pixels marked in skip are not compared. A failed ASSERT leaves only this helper, and the calling
// test goes on.
void ExpectRegionMatches(const TRegion& rgn, TMask& mask, const std::vector<char>* skip = nullptr)
{
    std::int64_t area = 0;
    for (int y = -2; y < mask.H + 2; ++y)
        for (int x = -2; x < mask.W + 2; ++x) {
            const bool inside = x >= 0 && y >= 0 && x < mask.W && y < mask.H;
            const bool want = inside && mask.At(x, y);
            area += want;
            if (skip && inside && (*skip)[static_cast<std::size_t>(y) * mask.W + x])
                continue;
            ASSERT_EQ(rgn.Contains(x, y), want) << "pixel " << x << "," << y;
        }
    // With skipped pixels the region may rightly differ from the mask, so the areas can be
    // compared only without them.
    if (!skip) {
        EXPECT_EQ(rgn.Area(), area);
    }
}

// Canonical form: bands sorted and disjoint, spans sorted, disjoint, not
// touching, equal neighbours joined.
void ExpectCanonical(const TRegion& rgn)
{
    // A band names its spans by first index and count in one shared list. An area has only one
    // such form, which is what lets regions built in different ways be compared for equality.
    const auto& bands = rgn.Bands();
    const auto& spans = rgn.Spans();
    for (std::size_t b = 0; b < bands.size(); ++b) {
        ASSERT_LT(bands[b].Top, bands[b].Bottom);
        // Rows without any pixel must be left out as a gap between bands, not stored as a band
        // with no spans.
        ASSERT_GT(bands[b].Count, 0u);
        if (b > 0) {
            ASSERT_LE(bands[b - 1].Bottom, bands[b].Top);
            // Only bands that touch and have equally many spans could have been joined. If their
            // spans were the same too, they should be one taller band.
            if (bands[b - 1].Bottom == bands[b].Top && bands[b - 1].Count == bands[b].Count) {
                ASSERT_NE(0,
                          std::memcmp(&spans[bands[b - 1].First],
                                      &spans[bands[b].First],
                                      bands[b].Count * sizeof(TRegion::TSpan)));
            }
        }
        for (std::uint32_t i = 0; i < bands[b].Count; ++i) {
            const auto& s = spans[bands[b].First + i];
            ASSERT_LT(s.Left, s.Right);
            // Strictly less: spans 0..5 and 5..9 touch and must be stored as 0..9.
            if (i > 0) {
                ASSERT_LT(spans[bands[b].First + i - 1].Right, s.Left);
            }
        }
    }
}

}  // namespace

TEST(Region, RectanglesInAnyCornerOrderAndEmptyOnes)
{
    TRegionBuilder b;
    TRegion r1, r2;
    b.Begin({0, 0, 50, 50});
    b.AddRect(10, 20, 30, 40);
    b.Build(r1);
    // Begin starts from nothing, so the first rectangle does not carry over into the second
    // region.
    b.Begin({0, 0, 50, 50});
    b.AddRect(30, 40, 10, 20);
    b.AddRect(5, 5, 5, 45);  // zero width
    b.AddRect(5, 5, 45, 5);  // zero height
    b.Build(r2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(r1.Area(), 400);
    // The left and top edges belong to the rectangle, the right and bottom ones do not, which
    // gives 20 * 20 = 400 pixels.
    EXPECT_TRUE(r1.Contains(10, 20));
    EXPECT_FALSE(r1.Contains(30, 20));
    EXPECT_FALSE(r1.Contains(10, 40));
    TRegion r3;
    r3.SetRect({30, 40, 10, 20});
    EXPECT_EQ(r1, r3);

    // A strip whose lower end lies above the clip reveals nothing.
    b.Begin({0, 0, 50, 50});
    // Sorted, this covers rows -5 to -1, all above the clip. Clipping before sorting could turn it
    // into something visible.
    b.AddRect(0, 0, 6, -5);
    b.Build(r1);
    EXPECT_TRUE(r1.IsEmpty());
}

TEST(Region, UnionOfRandomRectanglesMatchesPixelMask)
{
    std::mt19937 rng(42);
    TRegionBuilder b;
    TRegion r, shuffledR;
    for (int round = 0; round < 60; ++round) {
        const int w = 1 + static_cast<int>(rng() % 70), h = 1 + static_cast<int>(rng() % 70);
        TMask mask(w, h);
        std::vector<std::array<int, 4>> rects;
        // May be 0, which also checks a region built from no shapes at all.
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i) {
            // Gives values from -10 to w + h + 9, so rectangles reach past the clip on every side
            // and some miss it altogether.
            auto c = [&] { return static_cast<int>(rng() % (w + h + 20)) - 10; };
            rects.push_back({c(), c(), c(), c()});
        }
        b.Begin({0, 0, w, h});
        for (auto& q : rects) {
            b.AddRect(q[0], q[1], q[2], q[3]);
            mask.AddRect(q[0], q[1], q[2], q[3]);
        }
        b.Build(r);
        ExpectCanonical(r);
        ExpectRegionMatches(r, mask);
        // The union does not depend on the order the rectangles come in.
        std::shuffle(rects.begin(), rects.end(), rng);
        b.Begin({0, 0, w, h});
        for (auto& q : rects)
            b.AddRect(q[0], q[1], q[2], q[3]);
        b.Build(shuffledR);
        EXPECT_EQ(r, shuffledR);
    }
}

TEST(Region, PolygonsFillByNonzeroWinding)
{
    std::mt19937 rng(7);
    TRegionBuilder b;
    TRegion r;
    // A pentagram drawn in one stroke: its centre is wound twice and stays
    // filled under the nonzero rule (even-odd would leave it empty).
    const std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 35}, {98, 35}, {21, 90}};
    std::vector<std::vector<TPoint>> polys{star, {{10, 10}, {40, 10}, {40, 30}, {10, 30}}};
    for (int i = 0; i < 40; ++i) {
        // Three to eleven corners, each from -20 to 119, so most shapes cross themselves or the
        // edge of the clip.
        std::vector<TPoint> p(3 + rng() % 9);
        for (auto& pt : p)
            pt = {static_cast<int>(rng() % 140) - 20, static_cast<int>(rng() % 140) - 20};
        polys.push_back(p);
    }
    for (const auto& poly : polys) {
        const int w = 100, h = 100;
        b.Begin({0, 0, w, h});
        b.AddPolygon(poly.data(), poly.size());
        b.Build(r);
        ExpectCanonical(r);
        TMask mask(w, h);
        std::vector<char> skip(static_cast<std::size_t>(w) * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                bool onEdge = false;
                mask.At(x, y) = Winding(poly, x, y, onEdge) != 0;
                // Winding has set the flag in the statement above; reading it earlier would always
                // give false.
                skip[static_cast<std::size_t>(y) * w + x] =
                    onEdge;  // edge pixels: either way is fine
            }
        ExpectRegionMatches(r, mask, &skip);
    }
    b.Begin({0, 0, 100, 100});
    b.AddPolygon(star.data(), star.size());
    b.Build(r);
    // Checked apart from the mask, so that the filled centre does not rest on Winding being right.
    EXPECT_TRUE(r.Contains(50, 50));
}

TEST(Region, PolygonAndRectanglesJoin)
{
    TRegionBuilder b;
    TRegion r;
    const TPoint tri[] = {{0, 0}, {20, 0}, {0, 20}};
    b.Begin({0, 0, 40, 40});
    b.AddPolygon(tri, 3);
    b.AddRect(10, 10, 30, 30);
    b.Build(r);
    // Pixel (1, 1) lies only in the triangle and (29, 29) only in the square, so both shapes must
    // have reached the union.
    EXPECT_TRUE(r.Contains(1, 1));
    EXPECT_TRUE(r.Contains(29, 29));
    EXPECT_FALSE(r.Contains(19, 5));  // right of the hypotenuse, above the square
    ExpectCanonical(r);
}

TEST(Region, ClippedCopyTouchesOnlyTheRegion)
{
    for (int w : {1, 7, 33}) {
        const int h = 9;
        TFrame src(w, h), dst(w, h);
        // Runs over the whole stride, so the padding bytes of the two frames differ and a copied
        // padding byte can be noticed.
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < dst.Stride(); ++i) {
                dst.Row(y)[i] = 0xAB;
                src.Row(y)[i] = static_cast<std::uint8_t>(y * 31 + i);
            }
        TRegionBuilder b;
        TRegion r;
        TMask mask(w, h);
        // The region keeps spans outside the frames, so the copy has to clip by itself. For w = 1
        // the second rectangle starts at x = 1 and lies wholly beyond the frame, while the last
        // one covers full rows.
        b.Begin({-5, -5, w + 5, h + 5});  // a region reaching outside the frames
        const int rects[][4] = {
            {-3, -3, 2, 4}, {1, 6, w + 4, 8}, {w / 2, 2, w / 2 + 1, 3}, {-2, 3, w + 2, 5}};
        for (auto& q : rects) {
            b.AddRect(q[0], q[1], q[2], q[3]);
            mask.AddRect(q[0], q[1], q[2], q[3]);
        }
        b.Build(r);
        CopyInRegion(dst, src, r);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(dst.Row(y)[3 * x + c], mask.At(x, y) ? src.Row(y)[3 * x + c] : 0xAB)
                        << w << ": " << x << "," << y;
        }
        // Row padding of the last row stays as it was.
        for (std::ptrdiff_t i = 3 * w; i < dst.Stride(); ++i)
            EXPECT_EQ(dst.Row(h - 1)[i], 0xAB);
    }
    // Frames of different sizes copy nothing.
    TFrame a(4, 4), c(5, 4);
    a.Fill(1, 1, 1);
    c.Fill(2, 2, 2);
    TRegion all;
    // Covers both frames entirely, so it is the difference in size alone that stops the copy.
    all.SetRect({0, 0, 5, 5});
    CopyInRegion(a, c, all);
    EXPECT_EQ(a.Row(0)[0], 1);
}

// The copy that leaves out a second region (whose pixels the caller knows to
// hold the source's bytes) gives what the whole copy gives, and writes
// nothing outside the two; random unions of rectangles, and a large frame
// for the streaming stores (wide spans, full-row bands).
TEST(Region, CopyExceptLeavesOutTheSkippedPixels)
{
    std::mt19937 rng(7);
    std::vector<TRegion::TSpan> pieces;  // kept from copy to copy, as by the effects
    for (const auto& [w, h] : {std::pair{37, 23}, std::pair{1000, 720}})
        for (int round = 0; round < 6; ++round) {
            TFrame src(w, h), dst(w, h);
            for (int y = 0; y < h; ++y)
                for (int i = 0; i < 3 * w; ++i) {
                    dst.Row(y)[i] = 0xAB;
                    src.Row(y)[i] = static_cast<std::uint8_t>(y * 31 + i);
                }
            TRegionBuilder b;
            TRegion copy, skip;
            TMask copyMask(w, h), skipMask(w, h);
            // Adds the same rectangles to a region and its mask. Each corner is drawn into a named
            // value first, which fixes the order of the draws and gives both sides the same
            // numbers.
            auto random = [&](TRegion& r, TMask& m, int count) {
                std::uniform_int_distribution<int> x(-5, w + 5), y(-5, h + 5);
                b.Begin({0, 0, w, h});
                if (round % 3 == 0) {  // full rows, as the wipes' solid parts
                    const int y1 = y(rng), y2 = y(rng);
                    b.AddRect(0, y1, w, y2);
                    m.AddRect(0, y1, w, y2);
                }
                for (int i = 0; i < count; ++i) {
                    const int x1 = x(rng), y1 = y(rng), x2 = x(rng), y2 = y(rng);
                    b.AddRect(x1, y1, x2, y2);
                    m.AddRect(x1, y1, x2, y2);
                }
                b.Build(r);
            };
            random(copy, copyMask, 1 + round * 4);
            random(skip, skipMask, round * 3);  // the first round skips nothing
            // What the caller knows: the skipped pixels hold the source's bytes.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (skipMask.At(x, y))
                        std::memcpy(dst.Row(y) + 3 * x, src.Row(y) + 3 * x, 3);
            CopyInRegionExcept(dst, src, copy, skip, pieces);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    // Skipped pixels count whether or not they also lie in copy, since they were
                    // given the source's bytes above. Anything outside both must still be 0xAB.
                    const bool copied = copyMask.At(x, y) || skipMask.At(x, y);
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(dst.Row(y)[3 * x + c], copied ? src.Row(y)[3 * x + c] : 0xAB)
                            << w << " round " << round << ": " << x << "," << y;
                }
        }
}

TEST(Frame, RowsArePaddedToFourBytes)
{
    for (int w : {1, 2, 3, 4, 5, 1106}) {
        TFrame f(w, 3);
        // The stride is the smallest multiple of 4 that holds a row: width 2 needs 6 bytes and
        // gets 8, width 1106 needs 3318 and gets 3320, width 4 needs no padding.
        EXPECT_EQ(f.Stride() % 4, 0);
        EXPECT_GE(f.Stride(), 3 * w);
        EXPECT_LT(f.Stride(), 3 * w + 4);
        EXPECT_EQ(f.Row(2) - f.Bits(), 2 * f.Stride());
    }
    TFrame f;
    EXPECT_EQ(f.Width(), 1);
    EXPECT_EQ(f.Height(), 1);
    // A negative width counts as 0, and the frame then has no bytes although its height is 3.
    f.Resize(-4, 3);
    EXPECT_EQ(f.Width(), 0);
    EXPECT_EQ(f.SizeBytes(), 0u);
}

TEST(FramePresent, ConvertsToOpaque32BitWords)
{
    for (int w : {1, 2, 15, 16, 17, 18, 19, 33, 70}) {
        TFrame f(w, 3);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 3 * w; ++i)
                f.Row(y)[i] = static_cast<std::uint8_t>(i * 37 + y);
        // Each output row has room for two more pixels than the frame. Asking for w + 5 would run
        // past even those into the next row if the width were not clipped.
        const std::ptrdiff_t stride = 4 * (w + 2);
        std::vector<std::uint8_t> out(static_cast<std::size_t>(stride) * 3, 0xEE);
        ConvertFrameToXrgb32(
            f, out.data(), stride, w + 5, 2);  // width clipped to the frame, one row left alone
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < w + 2; ++x) {
                std::uint32_t word;
                // Copying the bytes avoids reading them through a pointer of another type and
                // compares whole words in the machine's own byte order.
                std::memcpy(&word, out.data() + y * stride + 4 * x, 4);
                if (y < 2 && x < w) {
                    const std::uint8_t* p = f.Row(y) + 3 * x;
                    // The first byte of a pixel goes to bits 16 to 23 and the top byte is always
                    // 255: the first pixel of row 0 holds 0, 37 and 74 and becomes 0xFF00254A.
                    const std::uint32_t want = 0xFF000000u | (p[0] << 16) | (p[1] << 8) | p[2];
                    ASSERT_EQ(word, want) << w << ": " << x << "," << y;
                } else {
                    ASSERT_EQ(word, 0xEEEEEEEEu) << w << ": " << x << "," << y;
                }
            }
    }
}
