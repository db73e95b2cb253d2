/*
 * Turns a rectangle and a percent into the set of pixels to show, and copies those pixels from the
 * target frame into the current one. Each drawing routine fills surface.Region and then calls
 * CopyTargetInRegion, which may skip pixels that the previous draw already copied. The blinds and
 * the sector pass their shapes to the TRegionBuilder, while the shredded and speckled regions
 * write their bands straight into the TRegion, top to bottom. Sizes come from EffectGeometry and
 * WipeParams, computed afresh on each call; what lasts between ticks is held in the surface. The
 * table at the end links transition codes to the routines.
 */
#include "transitions/RegionTransitions.h"

#include "common/TransitionTypes.h"
#include "transitions/RandomRun.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace moravel {

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    // The product of two ints is at most 2^62 in size, so it fits and can be negated below. The
    // divisor is widened before it is negated because -INT_MIN does not fit an int.
    const std::int64_t num = std::int64_t{a} * b;
    const bool negative = (num < 0) != (c < 0);
    const std::uint64_t un =
        num < 0 ? static_cast<std::uint64_t>(-num) : static_cast<std::uint64_t>(num);
    const std::uint64_t uc =
        c < 0 ? static_cast<std::uint64_t>(-std::int64_t{c}) : static_cast<std::uint64_t>(c);
    // Rounding is done on the magnitudes and the sign put back afterwards, which sends halves away
    // from zero: 7 / 2 gives (7 + 1) / 2 = 4, and -7 / 2 gives -4.
    const std::uint64_t q = (un + uc / 2) / uc;
    const std::int64_t r = negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
    return static_cast<int>(r);
}

// The reveal of the shorter side is scaled from the already rounded reveal of the longer one. A
// 1920 x 1080 rectangle at 50 percent gives 960, then 960 * 1080 / 1920 = 540, and a step unit of
// 21. A 0 x 0 rectangle takes the first branch and gets a RevealHeight of -1 from the zero
// divisor, so the random regions test W and H before they build anything.
TEffectGeometry EffectGeometry(const TRect& rect, int percent)
{
    TEffectGeometry g;
    g.W = rect.Right - rect.Left;
    g.H = rect.Bottom - rect.Top;
    if (g.W >= g.H) {
        g.RevealWidth = MulDiv(g.W, percent, 100);
        g.RevealHeight = MulDiv(g.RevealWidth, g.H, g.W);
        g.StepUnit = MulDiv(g.W, 1, 90);
    } else {
        g.RevealHeight = MulDiv(g.H, percent, 100);
        g.RevealWidth = MulDiv(g.RevealHeight, g.W, g.H);
        g.StepUnit = MulDiv(g.H, 1, 90);
    }
    return g;
}

// With a step unit of 21, a side of 1080 gives a pitch of 51 and a side of 1920 gives 91. A side
// of 0 gives 0, and the blinds regions then add no boxes.
int BlindsPitch(int side, int stepUnit)
{
    const int p = stepUnit > 0 ? side / stepUnit : 0;
    return p > 0 ? p : side;
}

// For a height of 1080 that is still growing: jitter 154, zone 108, size 108 / 20 = 5, 108 / 5 =
// 21 cells and threshold (324 / 5) / 4 = 16. Once the reveal reaches the full height, jitter,
// zone, cells and threshold are all 0, so no speckle rows remain.
TWipeParams WipeParams(int height, int revealHeight)
{
    TWipeParams w{};
    const bool growing = revealHeight < height;
    w.ShredJitter = growing ? height / 7 : 0;
    w.SpeckleZone = growing ? height / 10 : 0;
    // The minimum of 2 keeps the divisions below valid when the zone is 0, and keeps the half-size
    // column step in SpeckleRegion at 1 or more.
    w.SpeckleSize = std::max(w.SpeckleZone / 20, 2);
    w.SpeckleCells = w.SpeckleZone / w.SpeckleSize;
    w.SpeckleThreshold = ((3 * w.SpeckleZone) / w.SpeckleSize) / 4;
    return w;
}

// ---- regions -----------------------------------------------------------------

void HorizontalBlindsRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect,
                            int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    builder.Begin(rect);
    const int pitch = BlindsPitch(g.H, g.StepUnit);
    if (pitch > 0) {
        // The open part is rounded down: a pitch of 51 at 50 percent opens 25 rows. At 100 percent
        // it equals the pitch, so neighbouring slats touch and fill the rectangle.
        const int open = static_cast<int>(std::int64_t{pitch} * percent / 100);
        // The last slat may reach past the bottom edge, as the height need not be a multiple of
        // the pitch; the builder's clip cuts it off.
        for (int y = 0; y < g.H; y += pitch)
            builder.AddRect(rect.Left, rect.Top + y, rect.Left + g.W, rect.Top + y + open);
    }
    builder.Build(region);
}

// Same scheme as the horizontal blinds, stepping over columns, with the pitch taken from the
// width.
void VerticalBlindsRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    builder.Begin(rect);
    const int pitch = BlindsPitch(g.W, g.StepUnit);
    if (pitch > 0) {
        const int open = static_cast<int>(std::int64_t{pitch} * percent / 100);
        for (int x = 0; x < g.W; x += pitch)
            builder.AddRect(rect.Left + x, rect.Top, rect.Left + x + open, rect.Top + g.H);
    }
    builder.Build(region);
}

std::size_t SectorPolygon(const TRect& rect, int percent, TPoint* out)
{
    percent = std::clamp(percent, 0, 100);
    const TEffectGeometry g = EffectGeometry(rect, percent);
    const int cx = g.W / 2;
    const int cy = g.H / 2;
    // Radius: the distance to the top-left corner, rounded up (exact for
    // perfect squares).
    const std::int64_t sq = std::int64_t{cx} * cx + std::int64_t{cy} * cy;
    // The floating-point root is only a first guess. The two integer loops settle on the smallest
    // r with r * r >= sq: for sq = 2 the guess 1 is raised to 2, and for sq = 25 it stays 5.
    std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(sq)));
    while (r * r < sq)
        ++r;
    while (r > 0 && (r - 1) * (r - 1) >= sq)
        --r;
    const double pi = std::numbers::pi;
    const double a0 = -pi / 2;
    // Angles start straight up at -pi / 2 and, as y grows downwards, increase clockwise. Each
    // percent is a hundredth of a turn, so 25 percent ends at angle 0, pointing right.
    const double a1 = percent * pi / 50 - pi / 2;
    out[0] = {rect.Left + cx, rect.Top + cy};
    std::size_t n = 1;
    // Returning here also keeps the step below from dividing by zero. The two points enclose no
    // area.
    if (percent == 0) {
        out[n++] = {rect.Left + cx, rect.Top + cy - static_cast<int>(r)};
        return n;
    }
    const double s = (a1 - a0) / percent;
    for (int k = 0; k <= percent; ++k) {
        const double a = a0 + k * s;
        // nearbyint: the current rounding mode, to nearest with halves to even.
        const double x = std::nearbyint(cx + static_cast<double>(r) * std::cos(a));
        const double y = std::nearbyint(cy + static_cast<double>(r) * std::sin(a));
        out[n++] = {rect.Left + static_cast<int>(x), rect.Top + static_cast<int>(y)};
    }
    return n;
}

void SectorRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent)
{
    // The largest case is 100 percent: the centre plus 101 arc points, as k runs from 0 to 100
    // inclusive.
    TPoint points[102];
    const std::size_t n = SectorPolygon(rect, percent, points);
    builder.Begin(rect);
    builder.AddPolygon(points, n);
    builder.Build(region);
}

// The two random regions are built band by band straight from their shape
// (what the builder's general sweep would give, in a fraction of its time;
// these are the heaviest regions of the nine effects, built every tick).
// Their working memory is kept between ticks, in the surface's scratch.

void ShredRegion(TEffectScratch& scratch, TRegion& region, const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    const int c = WipeParams(g.H, g.RevealHeight).ShredJitter;
    // Strips start every 5 columns and are 5 to 9 wide, so a strip overlaps only its direct
    // neighbours. A width of 1920 gives strips of 5 that just touch; 1923 gives strips of 8 that
    // overlap by 3.
    const int stripWidth = 5 + (g.W > 0 ? g.W % 5 : 0);
    region.Clear();
    if (g.W <= 0 || g.H <= 0)
        return;
    using TStrip = TEffectScratch::TStrip;
    std::vector<TStrip>& strips = scratch.Strips;
    std::vector<TStrip>& byBottom = scratch.StripsByBottom;
    std::vector<std::uint32_t>& firstAt = scratch.FirstAtBottom;
    std::vector<std::uint8_t>& cover = scratch.Cover;
    std::vector<TRegion::TSpan>& runs = scratch.Runs;
    strips.clear();
    {
        TRandomRun random;
        for (int x = 0; x < g.W; x += 5) {
            std::uint32_t r1, r2;
            // Both numbers are drawn before the strip can be dropped, so the count taken from the
            // shared generator depends on the width alone.
            random.Next2(static_cast<std::uint32_t>(c), static_cast<std::uint32_t>(c), r1, r2);
            const int d1 = static_cast<int>(r1);
            const int d2 = static_cast<int>(r2);
            // A strip ending above the top edge reveals nothing (its corners
            // put in order, it lies wholly above the frame).
            const int bottom = std::min(g.RevealHeight + d1 - d2, g.H);
            if (bottom > 0)
                strips.push_back({x, std::min(x + stripWidth, g.W), bottom});
        }
    }
    if (strips.empty())
        return;
    // Bottoms lie in 1 .. H and are counted one slot further on, so the highest index used is H +
    // 1. After the running sum, firstAt[b] is the number of strips ending above b, which is the
    // first place for those ending at b. Bottoms 3, 1, 3 give place 0 to the 1 and places 1 and 2
    // to the 3s.
    firstAt.assign(static_cast<std::size_t>(g.H) + 2, 0);
    for (const TStrip& st : strips)
        ++firstAt[static_cast<std::size_t>(st.Bottom) + 1];
    for (std::size_t y = 1; y < firstAt.size(); ++y)
        firstAt[y] += firstAt[y - 1];
    byBottom.resize(strips.size());
    {
        std::vector<std::uint32_t>& next = scratch.NextAtBottom;
        next.assign(firstAt.begin(), firstAt.end());
        for (const TStrip& st : strips)
            byBottom[next[static_cast<std::size_t>(st.Bottom)]++] = st;
    }
    // At most two strips cover a column, so a byte is ample for the count.
    cover.assign(static_cast<std::size_t>(g.W), 0);
    for (const TStrip& st : strips)
        for (int x = st.Left; x < st.Right; ++x)
            ++cover[static_cast<std::size_t>(x)];
    // Runs are in columns relative to the rectangle, sorted and separated by gaps; gaps arise
    // where strips were dropped. The sweep below keeps them so.
    runs.clear();
    for (int x = 0; x < g.W;) {
        if (!cover[static_cast<std::size_t>(x)]) {
            ++x;
            continue;
        }
        const int start = x;
        while (x < g.W && cover[static_cast<std::size_t>(x)])
            ++x;
        runs.push_back({start, x});
    }

    // Going down, the bands end where strips end: each band shows the runs
    // of the strips still alive, and every strip that ends takes the columns
    // only it covered out of its run.
    int top = 0;
    std::size_t i = 0;
    while (i < byBottom.size()) {
        const int y = byBottom[i].Bottom;
        region.BeginBand(rect.Top + top, rect.Top + y);
        for (const TRegion::TSpan& r : runs)
            region.AddSpan(rect.Left + r.Left, rect.Left + r.Right);
        region.EndBand();
        top = y;
        // The ended strips are removed only after their band is written, since they still cover
        // its rows. Taking all strips with this bottom at once makes the next band start strictly
        // lower.
        for (; i < byBottom.size() && byBottom[i].Bottom == y; ++i) {
            const TStrip st = byBottom[i];
            int a = -1, b = -1;  // the columns that no strip covers any more: one interval
            for (int x = st.Left; x < st.Right; ++x)
                if (--cover[static_cast<std::size_t>(x)] == 0) {
                    if (a < 0)
                        a = x;
                    b = x + 1;
                }
            // Happens when neighbours still cover the whole strip. At a width of 1923 the last
            // strip, columns 1920 .. 1922, lies entirely inside the one starting at 1915.
            if (a < 0)
                continue;
            // Finds the first run ending beyond a, which is the one holding a because the runs are
            // sorted and disjoint. The freed interval was covered throughout, so it lies in that
            // single run.
            auto run =
                std::upper_bound(runs.begin(), runs.end(), a, [](int v, const TRegion::TSpan& r) {
                    return v < r.Right;
                });
            if (run == runs.end() || run->Left > a)
                continue;  // cannot happen: a was covered
            if (run->Left == a && run->Right == b)
                runs.erase(run);
            else if (run->Left == a)
                run->Left = b;
            else if (run->Right == b)
                run->Right = a;
            else {
                // Freed columns in the middle split the run: [0, 20) losing [5, 10) becomes [0, 5)
                // and [10, 20). The right part is saved before the run is shortened, and the
                // insert comes last because it may invalidate the iterator.
                const TRegion::TSpan rest{b, run->Right};
                run->Right = a;
                runs.insert(run + 1, rest);
            }
        }
    }
}

void SpeckleRegion(TRegionBuilder& builder, TEffectScratch& scratch, TRegion& region,
                   const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    const TWipeParams w = WipeParams(g.H, g.RevealHeight);
    const int f = w.SpeckleSize;
    const int step = f / 2;
    const int Y = g.RevealHeight;
    const int n = w.SpeckleCells;
    const int t = w.SpeckleThreshold;
    region.Clear();
    // Building with nothing added leaves the region empty.
    if (g.W <= 0 || g.H <= 0 || n > 64) {  // n stays under 30 for every height
        builder.Begin(rect);
        builder.Build(region);
        return;
    }
    // The taken cells as one bit set over the columns per cell row i.
    const std::size_t columns = static_cast<std::size_t>((g.W + step - 1) / step);
    const std::size_t words = (columns + 63) / 64;
    std::vector<std::uint64_t>& taken = scratch.Taken;
    taken.assign(words * static_cast<std::size_t>(n), 0);
    // Rows up to the threshold accept two drawn values instead of one, which favours the rows next
    // to the solid part.
    auto in = [t](std::uint32_t r, int i) {
        return static_cast<std::uint64_t>(r == 0 || (r == 1 && i <= t));
    };
    {
        TRandomRun random;
        for (std::size_t col = 0; col < columns; ++col) {
            const std::size_t word = col / 64;
            const unsigned bit = col % 64;
            // Rows are drawn in pairs from the farthest upwards; an odd count leaves row 1 for a
            // single draw. With 21 cells the pairs run (21, 20) .. (3, 2). Changing this order
            // changes which cell gets which random number.
            int i = n;
            for (; i >= 2; i -= 2) {
                std::uint32_t r1, r2;
                random.Next2(
                    static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i - 1), r1, r2);
                taken[static_cast<std::size_t>(i - 1) * words + word] |= in(r1, i) << bit;
                taken[static_cast<std::size_t>(i - 2) * words + word] |= in(r2, i - 1) << bit;
            }
            if (i == 1)
                taken[word] |= in(random.Next(1), 1) << bit;
        }
    }
    // The solid part: the columns start every f / 2 pixels and are f wide, so
    // together they cover the whole width.
    if (Y > 0) {
        region.BeginBand(rect.Top, rect.Top + std::min(Y, g.H));
        region.AddSpan(rect.Left, rect.Left + g.W);
        region.EndBand();
    }
    // Two taken cells of a row join when no more than f / step columns apart
    // (their squares then touch or overlap).
    const int reach = f / step;
    // Each row of cells is one band directly below the previous one, so the bands reach the region
    // in the top-to-bottom order it requires. Rows starting below the frame are skipped and the
    // last may be cut short.
    for (int i = 1; i <= n; ++i) {
        const int y1 = Y + (i - 1) * f;
        if (y1 >= g.H)
            break;
        region.BeginBand(rect.Top + y1, rect.Top + std::min(y1 + f, g.H));
        const std::uint64_t* bits = taken.data() + static_cast<std::size_t>(i - 1) * words;
        int first = -1, last = -1;
        for (std::size_t wd = 0; wd < words; ++wd) {
            // Clearing the lowest set bit each time visits the columns from left to right, the
            // order AddSpan needs. With f = 5 and a step of 2, columns 10 and 12 give [20, 25) and
            // [24, 29) and join, while column 13 would start at 26 and open a new span.
            for (std::uint64_t m = bits[wd]; m != 0; m &= m - 1) {
                const int col =
                    static_cast<int>(wd * 64 + static_cast<unsigned>(__builtin_ctzll(m)));
                if (first >= 0 && col - last <= reach) {
                    last = col;
                    continue;
                }
                if (first >= 0)
                    region.AddSpan(rect.Left + first * step,
                                   rect.Left + std::min(last * step + f, g.W));
                first = last = col;
            }
        }
        // The last group has no later cell to close it, so it is added here.
        if (first >= 0)
            region.AddSpan(rect.Left + first * step, rect.Left + std::min(last * step + f, g.W));
        region.EndBand();
    }
}

// ---- drawing routines ----------------------------------------------------------

namespace {

void CopyTargetInRegion(TFrameSurface& surface, const TFrame& target)
{
    if (surface.Frame == nullptr)
        return;
    TFrame& frame = *surface.Frame;
    // Without tracking, the remembered region is neither used nor updated.
    if (!surface.TrackRevealed) {
        CopyInRegion(frame, target, surface.Region);
        return;
    }
    // The last region still holds the target's bytes only in the same two
    // frames: a resize or a new frame starts over with a full copy.
    const bool sameFrames = surface.RevealedValid && surface.RevealedFrameBits == frame.Bits() &&
                            surface.RevealedTargetBits == target.Bits() &&
                            surface.RevealedWidth == frame.Width() &&
                            surface.RevealedHeight == frame.Height() &&
                            target.Width() == frame.Width() && target.Height() == frame.Height();
    // Revealed must still be the previous draw's region here, so the swap comes after the copy.
    if (sameFrames)
        CopyInRegionExcept(frame, target, surface.Region, surface.Revealed, surface.Scratch.Pieces);
    else
        CopyInRegion(frame, target, surface.Region);
    if (frame.Width() != target.Width() || frame.Height() != target.Height()) {
        surface.RevealedValid = false;  // nothing was copied
        return;
    }
    // Every pixel of this region now holds the target's bytes. (The pixels
    // of the previous one do too, but the growing union would cost more to
    // keep than the few pixels it saves.)
    std::swap(surface.Revealed, surface.Region);
    surface.RevealedValid = true;
    surface.RevealedFrameBits = frame.Bits();
    surface.RevealedTargetBits = target.Bits();
    surface.RevealedWidth = frame.Width();
    surface.RevealedHeight = frame.Height();
}

}  // namespace

void DrawHorizontalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                          int percent)
{
    HorizontalBlindsRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawVerticalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                        int percent)
{
    VerticalBlindsRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawSweepClockwise(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                        int percent)
{
    // Nothing is copied at 0 percent, and the region and the remembered state stay as they were.
    if (percent == 0)
        return;
    SectorRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawShreddedFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                         int percent)
{
    // The strip ends are drawn anew on each call, so a strip may end higher than in an earlier
    // tick; the rows it showed then remain in the frame.
    ShredRegion(surface.Scratch, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawSpeckledWipeFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                             int percent)
{
    // The builder serves only the case where the region comes out empty; the bands are otherwise
    // written directly.
    SpeckleRegion(surface.Builder, surface.Scratch, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

// ---- the table -------------------------------------------------------------------

namespace {

constexpr std::array<TEffect, 164> MakeEffectTable()
{
    // Every entry is given an empty name and no routine first, so codes not set below still have a
    // valid record.
    std::array<TEffect, 164> t{};
    for (auto& e : t)
        e = TEffect{"", nullptr};
    t[ttCrossDissolve] = {"Cross Fade", nullptr};
    t[ttMoveLeftRight1] = {"Left To Right", nullptr};
    t[ttMoveRightLeft1] = {"Right To Left", nullptr};
    t[ttRandomPoints] = {"Pixelization", nullptr};
    t[ttShreddedFromTop] = {"Shredded", &DrawShreddedFromTop};
    t[ttSweepClockwise] = {"Clock Sweep", &DrawSweepClockwise};
    t[ttSpeckledWipeFromTop] = {"Speckled", &DrawSpeckledWipeFromTop};
    t[ttHorizontalBlinds] = {"Horizontal Blinds", &DrawHorizontalBlinds};
    t[ttVerticalBlinds] = {"Vertical Blinds", &DrawVerticalBlinds};
    return t;
}

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it each
// const at namespace scope is local to its source file.
const std::array<TEffect, 164> EffectTable = MakeEffectTable();

const TEffect* FindEffect(int code)
{
    // Entry 0 exists in the array but is refused here. A returned record may have a null Draw, so
    // a caller must test that before calling it; the pointer stays valid as long as the table
    // does.
    if (code < 1 || code > 163)
        return nullptr;
    return &EffectTable[static_cast<std::size_t>(code)];
}

}  // namespace moravel
