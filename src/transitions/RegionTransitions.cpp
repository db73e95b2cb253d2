#include "transitions/RegionTransitions.h"

#include "common/Random.h"
#include "common/TransitionTypes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace moravel {

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const std::int64_t num = std::int64_t{a} * b;
    const bool negative = (num < 0) != (c < 0);
    const std::uint64_t un = num < 0 ? static_cast<std::uint64_t>(-num) : static_cast<std::uint64_t>(num);
    const std::uint64_t uc = c < 0 ? static_cast<std::uint64_t>(-std::int64_t{c}) : static_cast<std::uint64_t>(c);
    const std::uint64_t q = (un + uc / 2) / uc;
    const std::int64_t r = negative ? -static_cast<std::int64_t>(q) : static_cast<std::int64_t>(q);
    return static_cast<int>(r);
}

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

int BlindsPitch(int side, int stepUnit)
{
    const int p = stepUnit > 0 ? side / stepUnit : 0;
    return p > 0 ? p : side;
}

TWipeParams WipeParams(int height, int revealHeight)
{
    TWipeParams w{};
    const bool growing = revealHeight < height;
    w.ShredJitter = growing ? height / 7 : 0;
    w.SpeckleZone = growing ? height / 10 : 0;
    w.SpeckleSize = std::max(w.SpeckleZone / 20, 2);
    w.SpeckleCells = w.SpeckleZone / w.SpeckleSize;
    w.SpeckleThreshold = ((3 * w.SpeckleZone) / w.SpeckleSize) / 4;
    return w;
}

// ---- regions -----------------------------------------------------------------

void HorizontalBlindsRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    builder.Begin(rect);
    const int pitch = BlindsPitch(g.H, g.StepUnit);
    if (pitch > 0) {
        const int open = static_cast<int>(std::int64_t{pitch} * percent / 100);
        for (int y = 0; y < g.H; y += pitch)
            builder.AddRect(rect.Left, rect.Top + y, rect.Left + g.W, rect.Top + y + open);
    }
    builder.Build(region);
}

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
    std::int64_t r = static_cast<std::int64_t>(std::sqrt(static_cast<double>(sq)));
    while (r * r < sq)
        ++r;
    while (r > 0 && (r - 1) * (r - 1) >= sq)
        --r;
    const double pi = std::numbers::pi;
    const double a0 = -pi / 2;
    const double a1 = percent * pi / 50 - pi / 2;
    out[0] = {rect.Left + cx, rect.Top + cy};
    std::size_t n = 1;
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
    TPoint points[102];
    const std::size_t n = SectorPolygon(rect, percent, points);
    builder.Begin(rect);
    builder.AddPolygon(points, n);
    builder.Build(region);
}

void ShredRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    const int c = WipeParams(g.H, g.RevealHeight).ShredJitter;
    const int stripWidth = 5 + g.W % 5;
    builder.Begin(rect);
    for (int x = 0; x < g.W; x += 5) {
        const int d1 = static_cast<int>(Random(static_cast<std::uint32_t>(c)));
        const int d2 = static_cast<int>(Random(static_cast<std::uint32_t>(c)));
        const int bottom = g.RevealHeight + d1 - d2;
        builder.AddRect(rect.Left + x, rect.Top, rect.Left + x + stripWidth, rect.Top + bottom);
    }
    builder.Build(region);
}

void SpeckleRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent)
{
    const TEffectGeometry g = EffectGeometry(rect, percent);
    const TWipeParams w = WipeParams(g.H, g.RevealHeight);
    const int f = w.SpeckleSize;
    const int y0 = rect.Top + g.RevealHeight;
    builder.Begin(rect);
    for (int x = 0; x < g.W; x += f / 2) {
        const int left = rect.Left + x;
        builder.AddRect(left, rect.Top, left + f, y0);
        for (int i = w.SpeckleCells; i >= 1; --i) {
            const std::uint32_t r = Random(static_cast<std::uint32_t>(i));
            if (r == 0 || (r == 1 && i <= w.SpeckleThreshold))
                builder.AddRect(left, y0 + (i - 1) * f, left + f, y0 + i * f);
        }
    }
    builder.Build(region);
}

// ---- drawing routines ----------------------------------------------------------

namespace {

void CopyTargetInRegion(TFrameSurface& surface, const TFrame& target)
{
    if (surface.Frame != nullptr)
        CopyInRegion(*surface.Frame, target, surface.Region);
}

} // namespace

void DrawHorizontalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect, int percent)
{
    HorizontalBlindsRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawVerticalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect, int percent)
{
    VerticalBlindsRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawSweepClockwise(TFrameSurface& surface, const TFrame& target, const TRect& rect, int percent)
{
    if (percent == 0)
        return;
    SectorRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawShreddedFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect, int percent)
{
    ShredRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

void DrawSpeckledWipeFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect, int percent)
{
    SpeckleRegion(surface.Builder, surface.Region, rect, percent);
    CopyTargetInRegion(surface, target);
}

// ---- the table -------------------------------------------------------------------

namespace {

constexpr std::array<TEffect, 164> MakeEffectTable()
{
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

} // namespace

const std::array<TEffect, 164> EffectTable = MakeEffectTable();

const TEffect* FindEffect(int code)
{
    if (code < 1 || code > 163)
        return nullptr;
    return &EffectTable[static_cast<std::size_t>(code)];
}

} // namespace moravel
