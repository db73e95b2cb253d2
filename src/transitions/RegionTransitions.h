#pragma once
// The region effects: each tick builds the region of pixels that shows the
// new picture for the current percent and copies the target frame onto the
// current frame inside it. The current frame is never cleared, so what an
// earlier tick revealed stays revealed.
#include "transitions/Frame.h"
#include "transitions/Region.h"

#include <array>
#include <cstdint>
#include <vector>

namespace moravel {

// a * b / c with a 64-bit intermediate, rounded to the nearest integer, halves
// away from zero (for the non-negative values used: (a * b + c / 2) / c).
// A divisor of 0 gives -1, as the platform call of that name does.
int MulDiv(int a, int b, int c);

struct TEffectGeometry {
    int W = 0, H = 0;
    int RevealWidth = 0;   // X: percent of the width
    int RevealHeight = 0;  // Y: percent of the height
    int StepUnit = 0;      // U: the longer side / 90
};

// W and H of the rectangle; X and Y the percent of the longer side, the
// shorter one derived from it; U the longer side / 90. All rounded by MulDiv.
TEffectGeometry EffectGeometry(const TRect& rect, int percent);

// Working memory of the shredded and speckled regions and of the copy that
// leaves out what is already revealed, kept from tick to tick so that a
// warmed-up transition allocates nothing.
struct TEffectScratch {
    struct TStrip {
        int Left, Right, Bottom;
    };
    std::vector<TStrip> Strips, StripsByBottom;
    std::vector<std::uint32_t> FirstAtBottom;  // counting sort of the strips by bottom
    std::vector<std::uint32_t> NextAtBottom;
    std::vector<std::uint8_t> Cover;     // strips still covering each column
    std::vector<TRegion::TSpan> Runs;    // the columns still covered, as runs
    std::vector<std::uint64_t> Taken;    // the speckle cells taken, a bit each
    std::vector<TRegion::TSpan> Pieces;  // spans of one band less the revealed ones
};

// The drawing surface of the current frame: the frame plus the builder,
// region and scratch memory the routines reuse from tick to tick.
struct TFrameSurface {
    TFrame* Frame = nullptr;
    TRegionBuilder Builder;
    TRegion Region;
    TEffectScratch Scratch;

    // Set by the transition engine, which alone knows that between two of
    // its ticks nothing else writes the current frame or the target: the
    // pixels of the region drawn last (Revealed) then still hold the
    // target's bytes, and the next draw copies only its region's other
    // pixels, with the same result as copying all of it. The routines
    // called on a surface without it copy their whole region every time.
    bool TrackRevealed = false;
    // Call whenever the frame or the target may have changed otherwise.
    void ForgetRevealed() { RevealedValid = false; }

    TRegion Revealed;
    bool RevealedValid = false;
    const std::uint8_t* RevealedFrameBits = nullptr;   // the frames Revealed
    const std::uint8_t* RevealedTargetBits = nullptr;  // was copied between
    int RevealedWidth = 0, RevealedHeight = 0;
};

using TEffectRoutine = void (*)(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                                int percent);

struct TEffect {
    const char* Name;     // display name, not read by the program
    TEffectRoutine Draw;  // empty for the effects the engine draws itself
};

// Indexed by transition code; entries 1 .. 163 are the effect records
// (entry 0 is unused). Only 93, 137, 144, 154 and 155 have routines.
extern const std::array<TEffect, 164> EffectTable;
// The record for a code, or nullptr outside 1 .. 163.
const TEffect* FindEffect(int code);

// Region builders, for the routines and for tests: each starts the builder
// on rect, adds its shapes and leaves the union in region.
void HorizontalBlindsRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect,
                            int percent);
void VerticalBlindsRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent);
// The sector polygon of the clock sweep: the centre, then percent + 1 arc
// points. Returns the number of points written to out (at most 102).
std::size_t SectorPolygon(const TRect& rect, int percent, TPoint* out);
void SectorRegion(TRegionBuilder& builder, TRegion& region, const TRect& rect, int percent);
// The two random regions draw from the program-wide generator (two draws per
// strip; one per speckle cell), in strip or column order.
void ShredRegion(TEffectScratch& scratch, TRegion& region, const TRect& rect, int percent);
void SpeckleRegion(TRegionBuilder& builder, TEffectScratch& scratch, TRegion& region,
                   const TRect& rect, int percent);

// Blinds pitch along a side: side / U, or the whole side when that comes out
// as 0 (U = 0 for a longer side under 45 pixels, or a side shorter than U),
// so every band is at least one pixel and the stepping always advances.
int BlindsPitch(int side, int stepUnit);

struct TWipeParams {
    int ShredJitter;       // c
    int SpeckleZone;       // e
    int SpeckleSize;       // f
    int SpeckleCells;      // n
    int SpeckleThreshold;  // t
};
// The derived sizes of the shredded and speckled wipes for a frame height and
// the current reveal height Y.
TWipeParams WipeParams(int height, int revealHeight);

void DrawHorizontalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                          int percent);
void DrawVerticalBlinds(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                        int percent);
void DrawSweepClockwise(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                        int percent);
void DrawShreddedFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                         int percent);
void DrawSpeckledWipeFromTop(TFrameSurface& surface, const TFrame& target, const TRect& rect,
                             int percent);

}  // namespace moravel
