#include "transitions/Region.h"

#include "transitions/RowCopy.h"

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

}  // namespace

// ---- TRegion ---------------------------------------------------------------

void TRegion::Clear()
{
    fBands.clear();
    fSpans.clear();
    fBandFirst = 0;
}

void TRegion::SetRect(const TRect& r)
{
    Clear();
    const TRect o = Ordered(r.Left, r.Top, r.Right, r.Bottom);
    if (o.Left == o.Right || o.Top == o.Bottom)
        return;
    fSpans.push_back({o.Left, o.Right});
    fBands.push_back({o.Top, o.Bottom, 0, 1});
}

bool TRegion::Contains(int x, int y) const
{
    auto band = std::upper_bound(
        fBands.begin(), fBands.end(), y, [](int v, const TBand& b) { return v < b.Bottom; });
    if (band == fBands.end() || y < band->Top)
        return false;
    const TSpan* first = fSpans.data() + band->First;
    const TSpan* last = first + band->Count;
    const TSpan* s =
        std::upper_bound(first, last, x, [](int v, const TSpan& sp) { return v < sp.Right; });
    return s != last && x >= s->Left;
}

std::int64_t TRegion::Area() const
{
    std::int64_t area = 0;
    for (const TBand& b : fBands) {
        std::int64_t w = 0;
        for (std::uint32_t i = 0; i < b.Count; ++i)
            w += fSpans[b.First + i].Right - fSpans[b.First + i].Left;
        area += w * (b.Bottom - b.Top);
    }
    return area;
}

TRect TRegion::Bounds() const
{
    if (fBands.empty())
        return {};
    TRect r{fSpans[fBands.front().First].Left, fBands.front().Top, 0, fBands.back().Bottom};
    r.Right = fSpans[fBands.front().First + fBands.front().Count - 1].Right;
    for (const TBand& b : fBands) {
        r.Left = std::min(r.Left, fSpans[b.First].Left);
        r.Right = std::max(r.Right, fSpans[b.First + b.Count - 1].Right);
    }
    return r;
}

void TRegion::BeginBand(int top, int bottom)
{
    fBandTop = top;
    fBandBottom = bottom;
    fBandFirst = fSpans.size();
}

void TRegion::EndBand()
{
    const std::size_t first = fBandFirst;
    const std::uint32_t count = static_cast<std::uint32_t>(fSpans.size() - first);
    fBandFirst = fSpans.size();
    if (count == 0 || fBandTop >= fBandBottom) {
        fSpans.resize(first);
        fBandFirst = first;
        return;
    }
    if (!fBands.empty()) {
        TBand& prev = fBands.back();
        if (prev.Bottom == fBandTop && prev.Count == count &&
            std::memcmp(fSpans.data() + prev.First, fSpans.data() + first, count * sizeof(TSpan)) ==
                0) {
            prev.Bottom = fBandBottom;
            fSpans.resize(first);
            fBandFirst = first;
            return;
        }
    }
    fBands.push_back({fBandTop, fBandBottom, static_cast<std::uint32_t>(first), count});
}

bool operator==(const TRegion& a, const TRegion& b)
{
    if (a.fBands.size() != b.fBands.size() || a.fSpans.size() != b.fSpans.size())
        return false;
    for (std::size_t i = 0; i < a.fBands.size(); ++i) {
        const auto& x = a.fBands[i];
        const auto& y = b.fBands[i];
        if (x.Top != y.Top || x.Bottom != y.Bottom || x.Count != y.Count)
            return false;
        for (std::uint32_t k = 0; k < x.Count; ++k) {
            const auto& s = a.fSpans[x.First + k];
            const auto& t = b.fSpans[y.First + k];
            if (s.Left != t.Left || s.Right != t.Right)
                return false;
        }
    }
    return true;
}

// ---- TRegionBuilder --------------------------------------------------------

void TRegionBuilder::Begin(const TRect& clip)
{
    fClip = Ordered(clip.Left, clip.Top, clip.Right, clip.Bottom);
    fBoxes.clear();
}

void TRegionBuilder::AddPolygon(const TPoint* points, std::size_t count)
{
    if (points == nullptr || count < 3)
        return;
    fEdges.clear();
    int minY = fClip.Bottom, maxY = fClip.Top;
    for (std::size_t i = 0; i < count; ++i) {
        const TPoint a = points[i];
        const TPoint b = points[(i + 1) % count];
        if (a.Y == b.Y)
            continue;  // a horizontal edge crosses no row centre
        const TPoint& up = a.Y < b.Y ? a : b;
        const TPoint& lo = a.Y < b.Y ? b : a;
        fEdges.push_back({up.Y,
                          lo.Y,
                          up.X,
                          up.Y,
                          std::int64_t{lo.X} - up.X,
                          std::int64_t{lo.Y} - up.Y,
                          b.Y > a.Y ? 1 : -1});
        minY = std::min(minY, up.Y);
        maxY = std::max(maxY, lo.Y);
    }
    const int yStart = std::max(minY, fClip.Top);
    const int yEnd = std::min(maxY, fClip.Bottom);
    if (yStart >= yEnd)
        return;
    std::sort(
        fEdges.begin(), fEdges.end(), [](const TEdge& e, const TEdge& f) { return e.Top < f.Top; });

    fActive.clear();
    std::size_t next = 0;
    for (int y = yStart; y < yEnd; ++y) {
        while (next < fEdges.size() && fEdges[next].Top <= y) {
            if (fEdges[next].Bottom > y)
                fActive.push_back(static_cast<std::uint32_t>(next));
            ++next;
        }
        fCrossings.clear();
        std::size_t keep = 0;
        for (std::size_t i = 0; i < fActive.size(); ++i) {
            const TEdge& e = fEdges[fActive[i]];
            if (e.Bottom <= y)
                continue;
            fActive[keep++] = fActive[i];
            // Crossing at row centre y + 0.5: X = X0 + (y + 0.5 - Y0) * Dx / Dy.
            // The first pixel right of it has x >= X - 0.5, so
            // x = ceil((2 * X0 * Dy + (2y + 1 - 2 * Y0) * Dx - Dy) / (2 * Dy)).
            const std::int64_t t = 2 * std::int64_t{y} + 1 - 2 * e.Y0;
            const std::int64_t x = CeilDiv(2 * e.X0 * e.Dy + t * e.Dx - e.Dy, 2 * e.Dy);
            const int xc =
                static_cast<int>(std::clamp<std::int64_t>(x, fClip.Left - 1, fClip.Right + 1));
            fCrossings.push_back({xc, e.Dir});
        }
        fActive.resize(keep);
        // A handful of crossings per row: insertion sort.
        for (std::size_t i = 1; i < fCrossings.size(); ++i) {
            TCrossing c = fCrossings[i];
            std::size_t j = i;
            while (j > 0 && fCrossings[j - 1].X > c.X) {
                fCrossings[j] = fCrossings[j - 1];
                --j;
            }
            fCrossings[j] = c;
        }
        int winding = 0;
        int spanStart = 0;
        for (const TCrossing& c : fCrossings) {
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
    if (fBoxes.empty())
        return;
    const int top0 = fClip.Top;
    const int rows = fClip.Bottom - fClip.Top;

    // Band boundaries: every row where a box starts or ends.
    fMark.assign(static_cast<std::size_t>(rows) + 1, 0);
    for (const TBox& b : fBoxes) {
        fMark[b.Top - top0] = 1;
        fMark[b.Bottom - top0] = 1;
    }
    fBandOfRow.resize(static_cast<std::size_t>(rows) + 1);
    fBandTops.clear();
    std::int32_t band = -1;
    for (int y = 0; y <= rows; ++y) {
        if (fMark[y]) {
            ++band;
            fBandTops.push_back(y + top0);
        }
        fBandOfRow[y] = band;
    }
    const std::size_t bands = fBandTops.size() - 1;

    // Spans per band: count (as a difference array), then place.
    fCount.assign(bands + 1, 0);
    for (const TBox& b : fBoxes) {
        ++fCount[fBandOfRow[b.Top - top0]];
        --fCount[fBandOfRow[b.Bottom - top0]];  // wraps and comes back in the sum
    }
    fFill.resize(bands + 1);
    std::uint32_t running = 0, offset = 0;
    for (std::size_t k = 0; k < bands; ++k) {
        running += fCount[k];
        fFill[k] = offset;
        fCount[k] = offset;  // from here on: start of band k
        offset += running;
    }
    fCount[bands] = offset;
    fFill[bands] = offset;
    fWork.resize(offset);
    fUnsorted.assign(bands, 0);
    for (const TBox& b : fBoxes) {
        const std::int32_t lo = fBandOfRow[b.Top - top0];
        const std::int32_t hi = fBandOfRow[b.Bottom - top0];
        for (std::int32_t k = lo; k < hi; ++k) {
            const std::uint32_t pos = fFill[k]++;
            if (pos != fCount[k] && fWork[pos - 1].Left > b.Left)
                fUnsorted[k] = 1;
            fWork[pos] = {b.Left, b.Right};
        }
    }

    // Merge each band's spans and join equal neighbouring bands.
    for (std::size_t k = 0; k < bands; ++k) {
        TRegion::TSpan* first = fWork.data() + fCount[k];
        TRegion::TSpan* last = fWork.data() + fCount[k + 1];
        if (first == last)
            continue;
        if (fUnsorted[k])
            std::sort(first, last, [](const TRegion::TSpan& a, const TRegion::TSpan& b) {
                return a.Left < b.Left;
            });
        out.BeginBand(fBandTops[k], fBandTops[k + 1]);
        for (TRegion::TSpan* s = first; s != last; ++s)
            out.AddSpan(s->Left, s->Right);
        out.EndBand();
    }
}

// ---- clipped copy ----------------------------------------------------------

namespace {

// Copies the spans of one band (clipped to the frame width) on rows top ..
// bottom - 1. Frames of several megabytes are written past the caches in
// runs long enough for it; a band of full rows is one block.
class TSpanCopier {
public:
    TSpanCopier(TFrame& dst, const TFrame& src)
        : fDst(dst),
          fSrc(src),
          fWidth(dst.Width()),
          fStride(dst.Stride()),
          fStream(dst.SizeBytes() >= StreamFrameBytes),
          fCopy(StreamingRowCopy())
    {
    }
    ~TSpanCopier()
    {
        if (fStreamed)
            StreamFence();
    }
    TSpanCopier(const TSpanCopier&) = delete;
    TSpanCopier& operator=(const TSpanCopier&) = delete;

    void Copy(int top, int bottom, const TRegion::TSpan* first, const TRegion::TSpan* last)
    {
        if (first == last || top >= bottom)
            return;
        if (last - first == 1 && first->Left <= 0 && first->Right >= fWidth) {
            const std::size_t bytes =
                static_cast<std::size_t>(bottom - top - 1) * fStride + 3 * std::size_t(fWidth);
            Run(fDst.Row(top), fSrc.Row(top), bytes);
            return;
        }
        // Narrow spans on many rows touch two new cache lines per span and
        // row (the blinds' newly opened columns, a pixel or two wide): the
        // lines a few rows down are requested while these are copied.
        constexpr int ahead = 6;
        bool prefetch = false;
        if (bottom - top > ahead) {
            std::int64_t width = 0;
            for (const TRegion::TSpan* sp = first; sp != last; ++sp)
                width += sp->Right - sp->Left;
            prefetch = width < 8 * (last - first);  // spans under 8 pixels on average
        }
        for (int y = top; y < bottom; ++y) {
            std::uint8_t* d = fDst.Row(y);
            const std::uint8_t* s = fSrc.Row(y);
            if (prefetch && y + ahead < bottom)
                for (const TRegion::TSpan* sp = first; sp != last; ++sp) {
                    const int l = std::max(sp->Left, 0);
                    __builtin_prefetch(s + ahead * fStride + 3 * l);
                    __builtin_prefetch(d + ahead * fStride + 3 * l, 1);
                }
            for (const TRegion::TSpan* sp = first; sp != last; ++sp) {
                const int l = std::max(sp->Left, 0);
                const int r = std::min(sp->Right, fWidth);
                if (l < r)
                    Run(d + 3 * l, s + 3 * l, 3 * std::size_t(r - l));
            }
        }
    }

private:
    void Run(std::uint8_t* d, const std::uint8_t* s, std::size_t n)
    {
        if (n <= 32) {
            CopySmall(d, s, n);
        } else if (fStream && n >= StreamMinRun) {
            fCopy(d, s, n);
            fStreamed = true;
        } else {
            std::memcpy(d, s, n);
        }
    }

    // The narrow spans of the wipes (strips a few pixels wide, speckles) are
    // copied by the ten thousand per frame; a call to memcpy for each costs
    // more than the bytes. Two overlapping moves cover any length up to 32.
    static void CopySmall(std::uint8_t* d, const std::uint8_t* s, std::size_t n)
    {
        auto move = [](std::uint8_t* to, const std::uint8_t* from, auto chunk) {
            decltype(chunk) v;
            std::memcpy(&v, from, sizeof v);
            std::memcpy(to, &v, sizeof v);
        };
        struct T16 {
            std::uint64_t a, b;
        };
        if (n >= 16) {
            move(d, s, T16{});
            move(d + n - 16, s + n - 16, T16{});
        } else if (n >= 8) {
            move(d, s, std::uint64_t{});
            move(d + n - 8, s + n - 8, std::uint64_t{});
        } else if (n >= 4) {
            move(d, s, std::uint32_t{});
            move(d + n - 4, s + n - 4, std::uint32_t{});
        } else {
            for (std::size_t i = 0; i < n; ++i)
                d[i] = s[i];
        }
    }

    TFrame& fDst;
    const TFrame& fSrc;
    int fWidth;
    std::ptrdiff_t fStride;
    bool fStream;
    bool fStreamed = false;
    TRowCopy fCopy;
};

}  // namespace

void CopyInRegion(TFrame& dst, const TFrame& src, const TRegion& rgn)
{
    if (dst.Width() != src.Width() || dst.Height() != src.Height())
        return;
    const int h = dst.Height();
    const auto& spans = rgn.Spans();
    TSpanCopier copier(dst, src);
    for (const TRegion::TBand& band : rgn.Bands()) {
        const TRegion::TSpan* first = spans.data() + band.First;
        copier.Copy(std::max(band.Top, 0), std::min(band.Bottom, h), first, first + band.Count);
    }
}

void CopyInRegionExcept(TFrame& dst, const TFrame& src, const TRegion& rgn, const TRegion& skip,
                        std::vector<TRegion::TSpan>& diff)
{
    if (dst.Width() != src.Width() || dst.Height() != src.Height())
        return;
    const int h = dst.Height();
    const auto& spans = rgn.Spans();
    const auto& skipBands = skip.Bands();
    const auto& skipSpans = skip.Spans();
    TSpanCopier copier(dst, src);
    std::size_t k = 0;  // first band of skip that may still reach the rows ahead
    for (const TRegion::TBand& band : rgn.Bands()) {
        const TRegion::TSpan* first = spans.data() + band.First;
        const TRegion::TSpan* last = first + band.Count;
        int y = std::max(band.Top, 0);
        const int bottom = std::min(band.Bottom, h);
        while (y < bottom) {
            while (k < skipBands.size() && skipBands[k].Bottom <= y)
                ++k;
            if (k == skipBands.size() || skipBands[k].Top >= bottom) {
                copier.Copy(y, bottom, first, last);  // nothing to leave out below
                break;
            }
            const TRegion::TBand& sb = skipBands[k];
            if (sb.Top > y) {
                copier.Copy(y, sb.Top, first, last);  // rows above the next skipped band
                y = sb.Top;
                continue;
            }
            // Rows y .. end: this band's spans minus the skipped band's.
            const int end = std::min(bottom, sb.Bottom);
            const TRegion::TSpan* sbFirst = skipSpans.data() + sb.First;
            if (sb.Count == 1 && sbFirst->Left <= 0 && sbFirst->Right >= dst.Width()) {
                y = end;  // whole rows left out
                continue;
            }
            if (band.Count + sb.Count > 4 * static_cast<std::uint32_t>(end - y)) {
                // Many spans over few rows (the ragged fronts of the wipes):
                // working out the difference costs more than it saves, and
                // copying the whole spans gives the same pixels.
                copier.Copy(y, end, first, last);
                y = end;
                continue;
            }
            diff.clear();
            const TRegion::TSpan* b = skipSpans.data() + sb.First;
            const TRegion::TSpan* bEnd = b + sb.Count;
            // Pieces of one span of the region less than a few pixels apart
            // are copied as one: the pixels between them belong to the region
            // and already hold the source's bytes, and one copy costs less
            // than two.
            constexpr int joinGap = 16;
            for (const TRegion::TSpan* a = first; a != last; ++a) {
                int l = a->Left;
                const int r = a->Right;
                const std::size_t firstPiece = diff.size();
                auto piece = [&](int pl, int pr) {
                    if (diff.size() > firstPiece && pl - diff.back().Right < joinGap)
                        diff.back().Right = pr;
                    else
                        diff.push_back({pl, pr});
                };
                while (b != bEnd && b->Right <= l)
                    ++b;
                for (const TRegion::TSpan* c = b; c != bEnd && c->Left < r && l < r; ++c) {
                    if (c->Left > l)
                        piece(l, c->Left);
                    l = std::max(l, c->Right);
                }
                if (l < r)
                    piece(l, r);
            }
            copier.Copy(y, end, diff.data(), diff.data() + diff.size());
            y = end;
        }
    }
}

}  // namespace moravel
