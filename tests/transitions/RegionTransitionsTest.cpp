/*
 * Checks the effects that reveal a picture through a growing region: blinds, clock sweep, shredded
 * wipe and speckled wipe, with the rounding and sizes they are built on. Progress becomes a
 * percent, percent and frame give the reveal sizes, and these give a region that is compared with
 * a rule or model for each pixel. The random wipes are modelled by drawing one strip or cell at a
 * time from a known seed; the region function then starts from that seed and must end on the same
 * one. The last test ties effect codes to their draw routines.
 */
#include "transitions/RegionTransitions.h"
#include "transitions/TransitionEngine.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"

#include <gtest/gtest.h>

#include <vector>

using namespace moravel;

namespace {

// Neither side divides evenly by the effects' steps, so the last strip or band is cut short by the
// frame's edge.
const TRect kFrame{0, 0, 1106, 917};

// Checks every pixel of the frame against a predicate.
template <class F>
void ExpectRegionIs(const TRegion& r, const TRect& frame, F inside)
{
    // Looks only inside the frame; a region reaching beyond it would not be noticed here. The
    // first wrong pixel ends the check.
    for (int y = frame.Top; y < frame.Bottom; ++y)
        for (int x = frame.Left; x < frame.Right; ++x)
            ASSERT_EQ(r.Contains(x, y), static_cast<bool>(inside(x, y)))
                << "pixel " << x << "," << y;
}

}  // namespace

TEST(MulDiv, RoundsHalvesAwayFromZero)
{
    struct Case {
        int a, b, c, want;
    };
    // Halves move away from zero on both sides: 45 / 90 gives 1 and -45 / 90 gives -1, while 44 /
    // 90 gives 0. A divisor of 0 yields -1.
    const Case cases[] = {
        {45, 1, 90, 1},
        {44, 1, 90, 0},
        {134, 1, 90, 1},
        {135, 1, 90, 2},
        {1106, 1, 90, 12},
        {1106, 12, 100, 133},
        {133, 917, 1106, 110},
        {1106, 50, 100, 553},
        {917, 50, 100, 459},
        {-45, 1, 90, -1},
        {45, -1, 90, -1},
        {-45, -1, 90, 1},
        {7, 3, 0, -1},
        {2000000000, 2000000000, 2000000000, 2000000000},  // the product needs 64 bits
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(EffectGeometry, LongerSideLeads)
{
    struct Case {
        TRect r;
        int percent, w, h, x, y, u;
    };
    // The percent is taken of the longer side and rounded, and the shorter side follows from that
    // rounded value: 1106 * 12 / 100 gives 133, then 133 * 917 / 1106 gives 110. The step unit is
    // a ninetieth of the longer side, so 1106 gives 12 and 44 gives 0, which users of the unit
    // must expect.
    const Case cases[] = {
        {kFrame, 12, 1106, 917, 133, 110, 12},
        {kFrame, 50, 1106, 917, 553, 459, 12},
        {kFrame, 100, 1106, 917, 1106, 917, 12},
        {kFrame, 0, 1106, 917, 0, 0, 12},
        {{0, 0, 301, 301}, 33, 301, 301, 99, 99, 3},       // square: both rounded the same way
        {{0, 0, 400, 1000}, 25, 400, 1000, 100, 250, 11},  // tall: height leads
        {{0, 0, 45, 10}, 50, 45, 10, 23, 5, 1},
        {{0, 0, 44, 10}, 50, 44, 10, 22, 5, 0},
    };
    for (const Case& c : cases) {
        const TEffectGeometry g = EffectGeometry(c.r, c.percent);
        EXPECT_EQ(g.W, c.w);
        EXPECT_EQ(g.H, c.h);
        EXPECT_EQ(g.RevealWidth, c.x) << c.percent;
        EXPECT_EQ(g.RevealHeight, c.y) << c.percent;
        EXPECT_EQ(g.StepUnit, c.u);
    }
}

TEST(PercentOfProgress, RoundsHalvesToEven)
{
    // Unlike MulDiv, a half goes to the even neighbour: 128 is 12.5 percent and gives 12, 384 is
    // 37.5 and gives 38. From 1019 on (99.51) the result is already 100, before the progress
    // reaches 1024.
    const int cases[][2] = {{0, 0},
                            {1, 0},
                            {5, 0},
                            {6, 1},
                            {128, 12},
                            {384, 38},
                            {640, 62},
                            {896, 88},
                            {512, 50},
                            {1018, 99},
                            {1019, 100},
                            {1023, 100},
                            {1024, 100}};
    for (const auto& c : cases)
        EXPECT_EQ(PercentOfProgress(c[0]), c[1]) << c[0];
}

TEST(Blinds, BandsOfA1106x917Frame)
{
    TRegionBuilder b;
    TRegion r;
    // Horizontal: pitch 76, bands at 0, 76, ..., 912; open rows per band.
    for (auto [percent, open] : {std::pair{12, 9}, {50, 38}, {99, 75}}) {
        // The pitch is 917 / 12 = 76 rounded down, and each band opens by its share of the pitch:
        // 76 * 12 / 100 = 9.12 gives 9 rows.
        HorizontalBlindsRegion(b, r, kFrame, percent);
        // Copies open under its own name, because before C++20 a lambda cannot capture a
        // structured binding directly.
        ExpectRegionIs(r, kFrame, [open = open](int, int y) { return y % 76 < open; });
    }
    EXPECT_TRUE(r.Contains(0, 912));
    EXPECT_TRUE(r.Contains(1105, 916));  // the last band, 5 rows high within the frame
    // Vertical: pitch 92, bands at 0, 92, ..., 1104.
    for (auto [percent, open] : {std::pair{12, 11}, {50, 46}, {99, 91}}) {
        // Here the pitch is 1106 / 12 = 92, and the last band has only columns 1104 and 1105
        // within the frame.
        VerticalBlindsRegion(b, r, kFrame, percent);
        ExpectRegionIs(r, kFrame, [open = open](int x, int) { return x % 92 < open; });
    }
    HorizontalBlindsRegion(b, r, kFrame, 0);
    EXPECT_TRUE(r.IsEmpty());
    VerticalBlindsRegion(b, r, kFrame, 0);
    EXPECT_TRUE(r.IsEmpty());
    HorizontalBlindsRegion(b, r, kFrame, 100);
    EXPECT_EQ(r.Area(), 1106 * 917);
    VerticalBlindsRegion(b, r, kFrame, 100);
    EXPECT_EQ(r.Area(), 1106 * 917);
}

TEST(Blinds, PitchNeverZero)
{
    // U = 0 (longer side under 45) or a side shorter than U: one blind over the
    // whole side, opening smoothly, full at 100 %.
    EXPECT_EQ(BlindsPitch(917, 12), 76);
    // A unit of 0 would mean dividing by zero, and 10 / 21 would give a pitch of 0; both fall back
    // to the whole side.
    EXPECT_EQ(BlindsPitch(30, 0), 30);
    EXPECT_EQ(BlindsPitch(10, 21), 10);
    EXPECT_EQ(BlindsPitch(0, 0), 0);
    TRegionBuilder b;
    TRegion r;
    // The thin frame has unit 21, more than its height of 10, so half open is 5 rows. The tiny one
    // has unit 0, so half open is 15 of its 30 columns.
    const TRect thin{0, 0, 1920, 10}, tiny{0, 0, 30, 20};
    HorizontalBlindsRegion(b, r, thin, 50);
    EXPECT_EQ(r.Area(), 1920 * 5);
    VerticalBlindsRegion(b, r, tiny, 50);
    EXPECT_EQ(r.Area(), 15 * 20);
    // The last frame has no width, so even at 100 percent its region must have area 0.
    for (const TRect& f : {thin, tiny, TRect{0, 0, 1, 1}, TRect{0, 0, 0, 5}}) {
        HorizontalBlindsRegion(b, r, f, 100);
        EXPECT_EQ(r.Area(), std::int64_t{f.Right} * f.Bottom);
        VerticalBlindsRegion(b, r, f, 100);
        EXPECT_EQ(r.Area(), std::int64_t{f.Right} * f.Bottom);
    }
}

TEST(ClockSweep, SectorOfA1106x917Frame)
{
    // A sector has the centre, the starting point and one more point per percent: 27 points at 25
    // percent and 102 at 100, the most this array can hold.
    TPoint pts[102];
    ASSERT_EQ(SectorPolygon(kFrame, 25, pts), 27u);
    EXPECT_EQ(pts[0].X, 553);
    EXPECT_EQ(pts[0].Y, 458);
    // The radius is the distance from the centre to the corner, rounded up so that the sector
    // reaches it: the root of 553 * 553 + 458 * 458 is 718.03, which gives 719. The top point is
    // then 458 - 719 = -261.
    EXPECT_EQ(pts[1].X, 553);  // r = 719
    EXPECT_EQ(pts[1].Y, -261);
    EXPECT_EQ(pts[26].X, 1272);
    EXPECT_EQ(pts[26].Y, 458);
    ASSERT_EQ(SectorPolygon(kFrame, 50, pts), 52u);
    EXPECT_EQ(pts[51].X, 553);
    EXPECT_EQ(pts[51].Y, 1177);
    ASSERT_EQ(SectorPolygon(kFrame, 100, pts), 102u);
    EXPECT_EQ(pts[101].X, pts[1].X);  // a full turn back at 12 o'clock
    EXPECT_EQ(pts[101].Y, pts[1].Y);

    TRegionBuilder b;
    TRegion r;
    SectorRegion(b, r, kFrame, 25);  // the upper right quarter
    // The centre point (553, 458) is a corner between pixels, so column 553 is the first to its
    // right and row 457 the last above it.
    ExpectRegionIs(r, kFrame, [](int x, int y) { return x >= 553 && y < 458; });
    SectorRegion(b, r, kFrame, 50);  // the right half
    ExpectRegionIs(r, kFrame, [](int x, int) { return x >= 553; });
    SectorRegion(b, r, kFrame, 75);
    ExpectRegionIs(r, kFrame, [](int x, int y) { return x >= 553 || y >= 458; });
    SectorRegion(b, r, kFrame, 100);
    EXPECT_EQ(r.Area(), 1106 * 917);
    // 1 %: a thin wedge just right of 12 o'clock.
    SectorRegion(b, r, kFrame, 1);
    EXPECT_TRUE(r.Contains(553, 0));
    // One percent is 3.6 degrees. At row 200 the wedge is about 16 pixels wide and takes in column
    // 560; at row 400 it is under 4 wide and ends well before column 600.
    EXPECT_TRUE(r.Contains(560, 200));
    EXPECT_FALSE(r.Contains(552, 0));
    EXPECT_FALSE(r.Contains(600, 400));
    EXPECT_FALSE(r.Contains(553, 458));
}

TEST(ClockSweep, OddSizesRoundTheCentreDown)
{
    TPoint pts[102];
    SectorPolygon({0, 0, 5, 5}, 1, pts);
    EXPECT_EQ(pts[0].X, 2);
    EXPECT_EQ(pts[0].Y, 2);
    // The root of 2 * 2 + 2 * 2 is 2.83 and becomes 3, so the top point is 2 - 3 = -1.
    EXPECT_EQ(pts[1].Y, -1);  // r = 3
    // Exact squares keep their root: centre (3, 4) gives r = 5.
    SectorPolygon({0, 0, 6, 8}, 1, pts);
    EXPECT_EQ(pts[1].Y, 4 - 5);
}

TEST(ClockSweep, PercentZeroDrawsNothing)
{
    TFrame cur(20, 20), tgt(20, 20);
    cur.Fill(0, 0, 0);
    tgt.Fill(255, 255, 255);
    TFrameSurface s;
    // The surface refers to cur and holds no copy, so the drawing can be read straight from the
    // frame.
    s.Frame = &cur;
    DrawSweepClockwise(s, tgt, {0, 0, 20, 20}, 0);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(cur.Row(y)[x], 0);
    // Draws over the same frame, so the unchanged pixels above cannot be the result of a surface
    // that is never written.
    DrawSweepClockwise(s, tgt, {0, 0, 20, 20}, 100);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x)
            ASSERT_EQ(cur.Row(y)[x], 255);
}

TEST(Wipes, DerivedSizesForListedHeights)
{
    struct Case {
        int h, e, f, n, t, c;
    };
    // For 917 the zone is a tenth of the height, 91; at size 4 it holds 91 / 4 = 22 cells; and the
    // jitter is a seventh, 131, all rounded down. The size stays at 2 for small heights, while the
    // other values may fall to 0.
    const Case cases[] = {
        {917, 91, 4, 22, 17, 131},
        {480, 48, 2, 24, 18, 68},
        {600, 60, 3, 20, 15, 85},
        {768, 76, 3, 25, 19, 109},
        {1024, 102, 5, 20, 15, 146},
        {20, 2, 2, 1, 0, 2},
        {10, 1, 2, 0, 0, 1},
        {6, 0, 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const TWipeParams w = WipeParams(c.h, c.h / 2);
        EXPECT_EQ(w.SpeckleZone, c.e) << c.h;
        EXPECT_EQ(w.SpeckleSize, c.f) << c.h;
        EXPECT_EQ(w.SpeckleCells, c.n) << c.h;
        EXPECT_EQ(w.SpeckleThreshold, c.t) << c.h;
        EXPECT_EQ(w.ShredJitter, c.c) << c.h;
        const TWipeParams done = WipeParams(c.h, c.h);  // once Y reaches H: no randomness
        EXPECT_EQ(done.ShredJitter, 0);
        EXPECT_EQ(done.SpeckleZone, 0);
        EXPECT_EQ(done.SpeckleCells, 0);
    }
}

// The shredded and speckled regions against a plain model that draws each
// strip or cell one at a time, from the same generator state.
TEST(Wipes, ShreddedStripsFollowTheDraws)
{
    TEffectScratch scratch;  // reused by every region, as from tick to tick
    // W mod 5 = 1 (overlapping strips), 0 (strips that touch), 3; tall and flat frames.
    for (const TRect frame :
         {kFrame, TRect{0, 0, 1920, 1080}, TRect{0, 0, 33, 300}, TRect{0, 0, 640, 6}})
        for (int percent : {0, 1, 50, 99}) {
            SCOPED_TRACE(std::to_string(frame.Right) + " at " + std::to_string(percent));
            const TEffectGeometry g = EffectGeometry(frame, percent);
            const int c = WipeParams(g.H, g.RevealHeight).ShredJitter;
            // Strips start every 5 pixels but are wider by the remainder: 1106 leaves 1, so they
            // are 6 wide and overlap by one column.
            const int width = 5 + g.W % 5;
            SetRandSeed(1234 + percent);
            std::vector<int> bottoms;
            for (int x = 0; x < g.W; x += 5) {
                // Two statements, because the order of two calls within one expression is not
                // fixed and swapped draws would change the sign of the offset.
                const int d1 = static_cast<int>(Random(c));
                const int d2 = static_cast<int>(Random(c));
                bottoms.push_back(g.RevealHeight + d1 - d2);
            }
            const std::uint32_t seedAfter = RandSeed();
            // Goes back to the model's seed, so the region function meets the same numbers.
            SetRandSeed(1234 + percent);
            TRegion r;
            ShredRegion(scratch, r, frame, percent);
            EXPECT_EQ(RandSeed(), seedAfter);
            ExpectRegionIs(r, frame, [&](int x, int y) {
                // Overlap lets several strips cover one column: with width 6, column 10 lies in
                // strip 2 (10..16) and strip 1 (5..11). The lower bound is generous and the test
                // inside decides. The longest of the strips wins.
                for (int k = std::max(0, (x - width) / 5);
                     k <= x / 5 && k < static_cast<int>(bottoms.size());
                     ++k)
                    if (x >= 5 * k && x < 5 * k + width && y < bottoms[k])
                        return true;
                return false;
            });
            if (frame.Right == 1106 && percent == 50) {
                EXPECT_EQ(bottoms.size(), 222u);
                for (int bottom : bottoms) {
                    // The front is at 459 and each draw lies between 0 and 130, so the ends stay
                    // within 459 - 130 and 459 + 130.
                    EXPECT_GE(bottom, 329);
                    EXPECT_LE(bottom, 589);
                }
            }
        }
    // At 100 % the front is straight and the whole frame is covered, yet the
    // draws still advance the generator, two per strip.
    SetRandSeed(99);
    TRegion r;
    ShredRegion(scratch, r, kFrame, 100);
    EXPECT_EQ(r.Area(), 1106 * 917);
    std::uint32_t s = 99;
    // 222 strips with two draws each make 444 steps. The jitter is 0 here, so a draw from an empty
    // range must still move the generator on. The unsigned product wraps at 32 bits, as the
    // generator's does.
    for (int i = 0; i < 444; ++i)
        s = s * 134775813u + 1u;
    EXPECT_EQ(RandSeed(), s);
}

TEST(Wipes, SpeckledCellsFollowTheDraws)
{
    TEffectScratch scratch;  // reused by every region, as from tick to tick
    for (auto [frame, percent] : {std::pair{kFrame, 50},
                                  {kFrame, 0},
                                  {TRect{0, 0, 300, 480}, 30},
                                  {TRect{0, 0, 50, 20}, 40}}) {
        const TEffectGeometry g = EffectGeometry(frame, percent);
        const TWipeParams w = WipeParams(g.H, g.RevealHeight);
        const int f = w.SpeckleSize, Y = g.RevealHeight;
        std::vector<char> mask(static_cast<std::size_t>(g.W) * g.H, 0);
        // Clips to the frame, because the last columns and the lowest cells can reach past its
        // edges.
        auto fill = [&](int x1, int y1, int x2, int y2) {
            for (int y = std::max(y1, 0); y < std::min(y2, g.H); ++y)
                for (int x = std::max(x1, 0); x < std::min(x2, g.W); ++x)
                    mask[static_cast<std::size_t>(y) * g.W + x] = 1;
        };
        SetRandSeed(777);
        int columns = 0;
        // Columns are f wide but start every f / 2, so neighbours overlap by half. For the large
        // frame f is 4, which gives 1106 / 2 = 553 columns. The step would be 0 for f below 2, and
        // the loop would not end.
        for (int x = 0; x < g.W; x += f / 2, ++columns) {
            fill(x, 0, x + f, Y);
            // Draws run from the farthest cell up to the front. Cell i is taken once in i times,
            // or twice in i from the threshold inward, so speckles get denser near the front. Cell
            // 1 is always taken, as its only possible draw is 0. With Y = 459 and f = 4, cell 22
            // covers rows 543 to 546.
            for (int i = w.SpeckleCells; i >= 1; --i) {
                const std::uint32_t r = Random(i);
                if (r == 0 || (r == 1 && i <= w.SpeckleThreshold))
                    fill(x, Y + (i - 1) * f, x + f, Y + i * f);
            }
        }
        if (frame.Right == 1106 && percent == 50) {
            EXPECT_EQ(columns, 553);
        }
        const std::uint32_t seedAfter = RandSeed();
        SetRandSeed(777);
        TRegionBuilder b;
        TRegion r;
        SpeckleRegion(b, scratch, r, frame, percent);
        // Compared before the pixels, so a wrong number of draws is reported even if the region
        // happens to match.
        EXPECT_EQ(RandSeed(), seedAfter);
        ExpectRegionIs(r, frame, [&](int x, int y) {
            return mask[static_cast<std::size_t>(y) * g.W + x] != 0;
        });
        if (percent == 0) {
            EXPECT_FALSE(r.IsEmpty());  // speckles in the top rows although Y is 0
        }
    }
    // A frame 20 high: one cell under the front, always taken.
    TRegionBuilder b;
    TRegion r;
    SpeckleRegion(
        b, scratch, r, {0, 0, 40, 20}, 50);  // Y = MulDiv(20, 50, 100) = 10, cells rows 10, 11
    ExpectRegionIs(r, {0, 0, 40, 20}, [](int, int y) { return y < 12; });
    // The front has reached the bottom, so there are no cells left and the solid part alone fills
    // the frame.
    SpeckleRegion(b, scratch, r, kFrame, 100);
    EXPECT_EQ(r.Area(), 1106 * 917);
}

TEST(EffectTable, RoutinesForTheFiveRegionCodes)
{
    for (int code = 0; code < 170; ++code) {
        // Codes 1 to 163 have an entry and others give null. An entry may still lack a routine, so
        // a caller has to check Draw as well as the entry.
        const TEffect* e = FindEffect(code);
        if (code < 1 || code > 163) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        const bool region = code == ttShreddedFromTop || code == ttSweepClockwise ||
                            code == ttSpeckledWipeFromTop || code == ttHorizontalBlinds ||
                            code == ttVerticalBlinds;
        EXPECT_EQ(e->Draw != nullptr, region) << code;
    }
    // The loop only tells whether a routine is set; these lines make sure that no two codes have
    // been swapped.
    EXPECT_EQ(FindEffect(ttHorizontalBlinds)->Draw, &DrawHorizontalBlinds);
    EXPECT_EQ(FindEffect(ttVerticalBlinds)->Draw, &DrawVerticalBlinds);
    EXPECT_EQ(FindEffect(ttSweepClockwise)->Draw, &DrawSweepClockwise);
    EXPECT_EQ(FindEffect(ttShreddedFromTop)->Draw, &DrawShreddedFromTop);
    EXPECT_EQ(FindEffect(ttSpeckledWipeFromTop)->Draw, &DrawSpeckledWipeFromTop);
}
