#pragma once
// Regions of pixels as y-x-banded boxes, and the clipped copy the region
// effects draw with.
//
// A region is a list of bands, top to bottom, that do not overlap; each band
// covers the rows Top <= y < Bottom and holds spans Left <= x < Right, sorted,
// disjoint and not touching. Two neighbouring bands never hold the same spans
// with no gap between them, so every pixel set has exactly one form and two
// regions compare equal when they cover the same pixels.
//
// Regions are built with TRegionBuilder: rectangles and polygons (nonzero
// winding) are added one by one, and Build() forms their union in one sweep.
// Builder and region keep their memory between frames, so an effect that
// builds a region every tick allocates nothing once warmed up.
#include "transitions/Frame.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace moravel {

class TRegion {
public:
    struct TBand {
        int Top, Bottom;
        std::uint32_t First, Count;  // spans [First, First + Count) of Spans()
    };
    struct TSpan {
        int Left, Right;
    };

    void Clear();
    void SetRect(const TRect& r);  // corners in any order
    bool IsEmpty() const { return fBands.empty(); }
    bool Contains(int x, int y) const;
    std::int64_t Area() const;
    TRect Bounds() const;  // (0,0,0,0) when empty

    const std::vector<TBand>& Bands() const { return fBands; }
    const std::vector<TSpan>& Spans() const { return fSpans; }

    friend bool operator==(const TRegion& a, const TRegion& b);

    // Direct construction for shapes whose bands are known, top to bottom:
    // Clear(), then for each band BeginBand, its spans in order of their
    // left edges (overlapping or touching ones are joined, empty ones
    // dropped), EndBand. A band with no spans is dropped, and one equal to the
    // band just above it is joined to it, so the result is canonical.
    void BeginBand(int top, int bottom);
    void AddSpan(int left, int right)
    {
        if (left >= right)
            return;
        if (fSpans.size() > fBandFirst && left <= fSpans.back().Right) {
            if (right > fSpans.back().Right)
                fSpans.back().Right = right;
            return;
        }
        fSpans.push_back({left, right});
    }
    void EndBand();

private:
    std::size_t fBandFirst = 0;
    int fBandTop = 0, fBandBottom = 0;
    friend class TRegionBuilder;
    std::vector<TBand> fBands;
    std::vector<TSpan> fSpans;
};

class TRegionBuilder {
public:
    // Starts a new region; everything outside clip is dropped (the frame
    // rectangle for the effects).
    void Begin(const TRect& clip);
    // Adds the pixels x1 <= x < x2, y1 <= y < y2; corners in any order, so
    // (x, 0, x2, -5) covers rows -5 .. -1. An empty rectangle adds nothing.
    void AddRect(int x1, int y1, int x2, int y2)
    {
        if (x2 < x1)
            std::swap(x1, x2);
        if (y2 < y1)
            std::swap(y1, y2);
        const int l = std::max(x1, fClip.Left);
        const int r = std::min(x2, fClip.Right);
        const int t = std::max(y1, fClip.Top);
        const int b = std::min(y2, fClip.Bottom);
        if (l < r && t < b)
            fBoxes.push_back({l, t, r, b});
    }
    // Adds a polygon filled by the nonzero winding rule. A pixel belongs to it
    // when its centre (x + 0.5, y + 0.5) lies inside; a centre exactly on a
    // left edge is inside, on a right edge outside. Exact integer arithmetic.
    void AddPolygon(const TPoint* points, std::size_t count);
    // Forms the union of everything added since Begin() into out.
    void Build(TRegion& out);

private:
    struct TBox {
        int Left, Top, Right, Bottom;
    };
    struct TEdge {
        int Top, Bottom;              // rows Top <= y < Bottom cross it
        std::int64_t X0, Y0, Dx, Dy;  // upper end and direction, Dy > 0
        int Dir;
    };
    struct TCrossing {
        int X;
        int Dir;
    };

    TRect fClip{};
    std::vector<TBox> fBoxes;
    // Sweep workspace, kept between builds.
    std::vector<std::uint8_t> fMark;
    std::vector<std::int32_t> fBandOfRow;
    std::vector<std::int32_t> fBandTops;
    std::vector<std::uint32_t> fCount;
    std::vector<std::uint32_t> fFill;
    std::vector<std::uint8_t> fUnsorted;
    std::vector<TRegion::TSpan> fWork;
    std::vector<TEdge> fEdges;
    std::vector<std::uint32_t> fActive;
    std::vector<TCrossing> fCrossings;
};

// Copies src onto dst inside rgn (one memcpy per box per row; a box as wide
// as the frames copies its rows as one block). The region is clipped to the
// frames; frames of different sizes copy nothing.
void CopyInRegion(TFrame& dst, const TFrame& src, const TRegion& rgn);
// The same copy leaving out the pixels of skip: for a caller that knows dst
// already holds src's bytes there, the result is that of CopyInRegion.
// pieces is working memory, kept by the caller from one copy to the next.
void CopyInRegionExcept(TFrame& dst, const TFrame& src, const TRegion& rgn, const TRegion& skip,
                        std::vector<TRegion::TSpan>& pieces);

}  // namespace moravel
