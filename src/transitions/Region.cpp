#include "transitions/Region.h"

#include <algorithm>
#include <cstring>

namespace moravel {

namespace {

TRect Ordered(int x1, int y1, int x2, int y2)
{
    return TRect{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
}

// Ceiling of a / b for b > 0, rounding towards plus infinity for negative a too.
std::int64_t CeilDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b) != 0 && a > 0)
        ++q;
    return q;
}

} // namespace

// ---- TRegion ---------------------------------------------------------------

void TRegion::Clear()
{
    FBands.clear();
    FSpans.clear();
    FBandFirst = 0;
}

void TRegion::SetRect(const TRect& r)
{
    Clear();
    const TRect o = Ordered(r.Left, r.Top, r.Right, r.Bottom);
    if (o.Left == o.Right || o.Top == o.Bottom)
        return;
    FSpans.push_back({o.Left, o.Right});
    FBands.push_back({o.Top, o.Bottom, 0, 1});
}

bool TRegion::Contains(int x, int y) const
{
    auto band = std::upper_bound(FBands.begin(), FBands.end(), y,
                                 [](int v, const TBand& b) { return v < b.Bottom; });
    if (band == FBands.end() || y < band->Top)
        return false;
    const TSpan* first = FSpans.data() + band->First;
    const TSpan* last = first + band->Count;
    const TSpan* s = std::upper_bound(first, last, x, [](int v, const TSpan& sp) { return v < sp.Right; });
    return s != last && x >= s->Left;
}

std::int64_t TRegion::Area() const
{
    std::int64_t area = 0;
    for (const TBand& b : FBands) {
        std::int64_t w = 0;
        for (std::uint32_t i = 0; i < b.Count; ++i)
            w += FSpans[b.First + i].Right - FSpans[b.First + i].Left;
        area += w * (b.Bottom - b.Top);
    }
    return area;
}

TRect TRegion::Bounds() const
{
    if (FBands.empty())
        return {};
    TRect r{FSpans[FBands.front().First].Left, FBands.front().Top, 0, FBands.back().Bottom};
    r.Right = FSpans[FBands.front().First + FBands.front().Count - 1].Right;
    for (const TBand& b : FBands) {
        r.Left = std::min(r.Left, FSpans[b.First].Left);
        r.Right = std::max(r.Right, FSpans[b.First + b.Count - 1].Right);
    }
    return r;
}

void TRegion::BeginBand(int top, int bottom)
{
    FBandTop = top;
    FBandBottom = bottom;
    FBandFirst = FSpans.size();
}

void TRegion::EndBand()
{
    const std::size_t first = FBandFirst;
    const std::uint32_t count = static_cast<std::uint32_t>(FSpans.size() - first);
    FBandFirst = FSpans.size();
    if (count == 0 || FBandTop >= FBandBottom) {
        FSpans.resize(first);
        FBandFirst = first;
        return;
    }
    if (!FBands.empty()) {
        TBand& prev = FBands.back();
        if (prev.Bottom == FBandTop && prev.Count == count &&
            std::memcmp(FSpans.data() + prev.First, FSpans.data() + first, count * sizeof(TSpan)) == 0) {
            prev.Bottom = FBandBottom;
            FSpans.resize(first);
            FBandFirst = first;
            return;
        }
    }
    FBands.push_back({FBandTop, FBandBottom, static_cast<std::uint32_t>(first), count});
}

bool operator==(const TRegion& a, const TRegion& b)
{
    if (a.FBands.size() != b.FBands.size() || a.FSpans.size() != b.FSpans.size())
        return false;
    for (std::size_t i = 0; i < a.FBands.size(); ++i) {
        const auto& x = a.FBands[i];
        const auto& y = b.FBands[i];
        if (x.Top != y.Top || x.Bottom != y.Bottom || x.Count != y.Count)
            return false;
        for (std::uint32_t k = 0; k < x.Count; ++k) {
            const auto& s = a.FSpans[x.First + k];
            const auto& t = b.FSpans[y.First + k];
            if (s.Left != t.Left || s.Right != t.Right)
                return false;
        }
    }
    return true;
}

// ---- TRegionBuilder --------------------------------------------------------

void TRegionBuilder::Begin(const TRect& clip)
{
    FClip = Ordered(clip.Left, clip.Top, clip.Right, clip.Bottom);
    FBoxes.clear();
}

void TRegionBuilder::AddPolygon(const TPoint* points, std::size_t count)
{
    if (points == nullptr || count < 3)
        return;
    FEdges.clear();
    int minY = FClip.Bottom, maxY = FClip.Top;
    for (std::size_t i = 0; i < count; ++i) {
        const TPoint a = points[i];
        const TPoint b = points[(i + 1) % count];
        if (a.Y == b.Y)
            continue; // a horizontal edge crosses no row centre
        const TPoint& up = a.Y < b.Y ? a : b;
        const TPoint& lo = a.Y < b.Y ? b : a;
        FEdges.push_back({up.Y, lo.Y, up.X, up.Y, std::int64_t{lo.X} - up.X, std::int64_t{lo.Y} - up.Y,
                          b.Y > a.Y ? 1 : -1});
        minY = std::min(minY, up.Y);
        maxY = std::max(maxY, lo.Y);
    }
    const int yStart = std::max(minY, FClip.Top);
    const int yEnd = std::min(maxY, FClip.Bottom);
    if (yStart >= yEnd)
        return;
    std::sort(FEdges.begin(), FEdges.end(), [](const TEdge& e, const TEdge& f) { return e.Top < f.Top; });

    FActive.clear();
    std::size_t next = 0;
    for (int y = yStart; y < yEnd; ++y) {
        while (next < FEdges.size() && FEdges[next].Top <= y) {
            if (FEdges[next].Bottom > y)
                FActive.push_back(static_cast<std::uint32_t>(next));
            ++next;
        }
        FCrossings.clear();
        std::size_t keep = 0;
        for (std::size_t i = 0; i < FActive.size(); ++i) {
            const TEdge& e = FEdges[FActive[i]];
            if (e.Bottom <= y)
                continue;
            FActive[keep++] = FActive[i];
            // Crossing at row centre y + 0.5: X = X0 + (y + 0.5 - Y0) * Dx / Dy.
            // The first pixel right of it has x >= X - 0.5, so
            // x = ceil((2 * X0 * Dy + (2y + 1 - 2 * Y0) * Dx - Dy) / (2 * Dy)).
            const std::int64_t t = 2 * std::int64_t{y} + 1 - 2 * e.Y0;
            const std::int64_t x = CeilDiv(2 * e.X0 * e.Dy + t * e.Dx - e.Dy, 2 * e.Dy);
            const int xc = static_cast<int>(std::clamp<std::int64_t>(x, FClip.Left - 1, FClip.Right + 1));
            FCrossings.push_back({xc, e.Dir});
        }
        FActive.resize(keep);
        // A handful of crossings per row: insertion sort.
        for (std::size_t i = 1; i < FCrossings.size(); ++i) {
            TCrossing c = FCrossings[i];
            std::size_t j = i;
            while (j > 0 && FCrossings[j - 1].X > c.X) {
                FCrossings[j] = FCrossings[j - 1];
                --j;
            }
            FCrossings[j] = c;
        }
        int winding = 0;
        int spanStart = 0;
        for (const TCrossing& c : FCrossings) {
            const int before = winding;
            winding += c.Dir;
            if (before == 0 && winding != 0)
                spanStart = c.X;
            else if (before != 0 && winding == 0)
                AddRect(spanStart, y, c.X, y + 1);
        }
    }
}

void TRegionBuilder::Build(TRegion& out)
{
    out.Clear();
    if (FBoxes.empty())
        return;
    const int top0 = FClip.Top;
    const int rows = FClip.Bottom - FClip.Top;

    // Band boundaries: every row where a box starts or ends.
    FMark.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (const TBox& b : FBoxes) {
        FMark[b.Top - top0] = 1;
        FMark[b.Bottom - top0] = 1;
    }
    FBandOfRow.resize(static_cast<std::size_t>(rows) + 1);
    FBandTops.clear();
    std::int32_t band = -1;
    for (int y = 0; y <= rows; ++y) {
        if (FMark[y]) {
            ++band;
            FBandTops.push_back(y + top0);
        }
        FBandOfRow[y] = band;
    }
    const std::size_t bands = FBandTops.size() - 1;

    // Spans per band: count (as a difference array), then place.
    FCount.assign(bands + 1, 0);
    for (const TBox& b : FBoxes) {
        ++FCount[FBandOfRow[b.Top - top0]];
        --FCount[FBandOfRow[b.Bottom - top0]]; // wraps and comes back in the sum
    }
    FFill.resize(bands + 1);
    std::uint32_t running = 0, offset = 0;
    for (std::size_t k = 0; k < bands; ++k) {
        running += FCount[k];
        FFill[k] = offset;
        FCount[k] = offset; // from here on: start of band k
        offset += running;
    }
    FCount[bands] = offset;
    FFill[bands] = offset;
    FWork.resize(offset);
    FUnsorted.assign(bands, 0);
    for (const TBox& b : FBoxes) {
        const std::int32_t lo = FBandOfRow[b.Top - top0];
        const std::int32_t hi = FBandOfRow[b.Bottom - top0];
        for (std::int32_t k = lo; k < hi; ++k) {
            const std::uint32_t pos = FFill[k]++;
            if (pos != FCount[k] && FWork[pos - 1].Left > b.Left)
                FUnsorted[k] = 1;
            FWork[pos] = {b.Left, b.Right};
        }
    }

    // Merge each band's spans and join equal neighbouring bands.
    for (std::size_t k = 0; k < bands; ++k) {
        TRegion::TSpan* first = FWork.data() + FCount[k];
        TRegion::TSpan* last = FWork.data() + FCount[k + 1];
        if (first == last)
            continue;
        if (FUnsorted[k])
            std::sort(first, last, [](const TRegion::TSpan& a, const TRegion::TSpan& b) { return a.Left < b.Left; });
        out.BeginBand(FBandTops[k], FBandTops[k + 1]);
        for (TRegion::TSpan* s = first; s != last; ++s)
            out.AddSpan(s->Left, s->Right);
        out.EndBand();
    }
}

// ---- clipped copy ----------------------------------------------------------

void CopyInRegion(TFrame& dst, const TFrame& src, const TRegion& rgn)
{
    if (dst.Width() != src.Width() || dst.Height() != src.Height())
        return;
    const int w = dst.Width();
    const int h = dst.Height();
    const std::ptrdiff_t stride = dst.Stride();
    const auto& spans = rgn.Spans();
    for (const TRegion::TBand& band : rgn.Bands()) {
        const int top = std::max(band.Top, 0);
        const int bottom = std::min(band.Bottom, h);
        if (top >= bottom)
            continue;
        const TRegion::TSpan* first = spans.data() + band.First;
        const TRegion::TSpan* last = first + band.Count;
        if (band.Count == 1 && first->Left <= 0 && first->Right >= w) {
            // Full rows: one block for the whole band.
            const std::size_t bytes = static_cast<std::size_t>(bottom - top - 1) * stride + 3 * std::size_t(w);
            std::memcpy(dst.Row(top), src.Row(top), bytes);
            continue;
        }
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* d = dst.Row(y);
            const std::uint8_t* s = src.Row(y);
            for (const TRegion::TSpan* sp = first; sp != last; ++sp) {
                const int l = std::max(sp->Left, 0);
                const int r = std::min(sp->Right, w);
                if (l < r)
                    std::memcpy(d + 3 * l, s + 3 * l, 3 * std::size_t(r - l));
            }
        }
    }
}

} // namespace moravel
