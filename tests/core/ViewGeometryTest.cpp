// The view's zoom and scroll arithmetic as a table: each row starts from a
// geometry, applies one operation and names the state it must leave.
#include "core/ViewGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace moravel;

namespace {

// Sets the fields as given, with no clamping, so a row must itself start from a scroll that fits
// its sizes. Left out, the rest means 100 %, unscrolled and centred.
TViewGeometry Make(QSize picture, QSize client, double zoom = 100, QPoint scroll = {},
                   bool center = true)
{
    TViewGeometry g;
    g.picture = picture;
    g.client = client;
    g.zoom = zoom;
    g.scroll = scroll;
    g.center = center;
    return g;
}

struct TRow {
    const char* name;
    TViewGeometry start;
    // May be null: the row then checks only where the starting geometry puts the picture, and
    // result is not looked at.
    std::function<bool(TViewGeometry&)> op;
    // What op must return: true if it changed the geometry, false if everything stayed as it was.
    bool result;
    double zoom;
    QPoint scroll;
    // The picture in window coordinates. Its size may be fractional, while a margin is a whole
    // number.
    QRectF rect;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// The display size is picture * zoom / 100, and each axis is placed by itself. If it is smaller
// than the window, half the spare room goes before it, rounded down: (800 - 401) / 2 = 199.5 gives
// 199. If larger, it starts at minus the scroll. So 1600 x 300 scrolled by 100 stands at x = -100,
// y = (600 - 300) / 2 = 150.
const TRow kRows[] = {
    // Where the picture stands.
    {"smaller picture is centred",
     Make({400, 300}, {800, 600}),
     nullptr,
     true,
     100,
     {0, 0},
     {200, 150, 400, 300}},
    {"odd margins round down",
     Make({401, 301}, {800, 600}),
     nullptr,
     true,
     100,
     {0, 0},
     {199, 149, 401, 301}},
    {"uncentred stays at the top left",
     Make({400, 300}, {800, 600}, 100, {}, false),
     nullptr,
     true,
     100,
     {0, 0},
     {0, 0, 400, 300}},
    {"larger picture follows the scroll",
     Make({1600, 1200}, {800, 600}, 100, {100, 50}),
     nullptr,
     true,
     100,
     {100, 50},
     {-100, -50, 1600, 1200}},
    {"centred on the axis it does not fill only",
     Make({1600, 300}, {800, 600}, 100, {100, 0}),
     nullptr,
     true,
     100,
     {100, 0},
     {-100, 150, 1600, 300}},
    // Scrolling.
    {"scroll past the end is clamped",
     Make({1600, 1200}, {800, 600}),
     [](TViewGeometry& g) {
         // The furthest scroll is display size minus window: 1600 - 800 = 800 and 1200 - 600 =
         // 600.
         return g.ScrollTo({5000, 5000});
     },
     true,
     100,
     {800, 600},
     {-800, -600, 1600, 1200}},
    {"negative scroll is clamped to zero",
     Make({1600, 1200}, {800, 600}, 100, {10, 10}),
     [](TViewGeometry& g) {
         return g.ScrollTo({-5, -5});
     },
     true,
     100,
     {0, 0},
     {0, 0, 1600, 1200}},
    {"scroll to where it stands changes nothing",
     Make({1600, 1200}, {800, 600}, 100, {10, 10}),
     [](TViewGeometry& g) {
         return g.ScrollTo({10, 10});
     },
     false,
     100,
     {10, 10},
     {-10, -10, 1600, 1200}},
    {"a picture that fits does not scroll",
     Make({400, 300}, {800, 600}),
     [](TViewGeometry& g) {
         // The range is zero on both axes, so the request is clamped to where the view already
         // stands, and the answer is false.
         return g.ScrollTo({50, 50});
     },
     false,
     100,
     {0, 0},
     {200, 150, 400, 300}},
    {"a fractional display size scrolls its last partial pixel",
     Make({1001, 1001}, {500, 500}, 50),
     [](TViewGeometry& g) {
         // 1001 at 50 % is 500.5, half a pixel more than the window. The limit is rounded up to 1;
         // rounded down, the last half pixel could never be seen.
         return g.ScrollTo({9, 9});
     },
     true,
     50,
     {1, 1},
     {-1, -1, 500.5, 500.5}},
    // Zooming about a point.
    {"zoom at the centre keeps the centre",
     Make({800, 600}, {800, 600}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(200); },
     true,
     200,
     {400, 300},
     {-400, -300, 1600, 1200}},
    {"zoom at the top left keeps the top left",
     Make({800, 600}, {800, 600}),
     [](TViewGeometry& g) {
         // Picture point 0 stays at 0 at any zoom, so the scroll doesn't move. About the centre,
         // the point under 400 would go to 1200 and need a scroll of 800.
         return g.ZoomAround(300, {0, 0});
     },
     true,
     300,
     {0, 0},
     {0, 0, 2400, 1800}},
    {"zoom at a point keeps that picture point",
     Make({800, 600}, {800, 600}, 100),
     [](TViewGeometry& g) {
         // Window point (200, 100) shows picture point (200, 100). At 200 % that lies at (400,
         // 200), so the scroll must be (200, 100) to keep it in place.
         return g.ZoomAround(200, {200, 100});
     },
     true,
     200,
     {200, 100},
     {-200, -100, 1600, 1200}},
    {"zooming out clamps the scroll",
     Make({800, 600}, {800, 600}, 200, {800, 600}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(100); },
     true,
     100,
     {0, 0},
     {0, 0, 800, 600}},
    {"zoom from a centred picture keeps the centre",
     Make({400, 300}, {800, 600}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(400); },
     true,
     400,
     {400, 300},
     {-400, -300, 1600, 1200}},
    {"zero zoom is ignored",
     Make({800, 600}, {800, 600}, 150, {50, 40}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(0); },
     false,
     150,
     {50, 40},
     {-50, -40, 1200, 900}},
    {"negative zoom is ignored",
     Make({800, 600}, {800, 600}, 150, {50, 40}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(-10); },
     false,
     150,
     {50, 40},
     {-50, -40, 1200, 900}},
    {"NaN zoom is ignored",
     Make({800, 600}, {800, 600}, 150, {50, 40}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(kNaN); },
     false,
     150,
     {50, 40},
     {-50, -40, 1200, 900}},
    {"infinite zoom is ignored",
     Make({800, 600}, {800, 600}, 150, {50, 40}),
     [](TViewGeometry& g) { return g.ZoomAtCentre(kInf); },
     false,
     150,
     {50, 40},
     {-50, -40, 1200, 900}},
    // Fitting.
    {"best fit by the tighter side, unscrolled",
     Make({1600, 900}, {800, 600}, 100, {30, 30}),
     [](TViewGeometry& g) { return g.Fit(); },
     true,
     50,
     {0, 0},
     {0, 75, 800, 450}},
    {"best fit enlarges a small picture",
     Make({200, 100}, {800, 600}),
     [](TViewGeometry& g) { return g.Fit(); },
     true,
     400,
     {0, 0},
     {0, 100, 800, 400}},
    {"best fit without a picture changes nothing",
     Make({0, 0}, {800, 600}, 120),
     [](TViewGeometry& g) { return g.Fit(); },
     false,
     120,
     {0, 0},
     {400, 300, 0, 0}},
    {"best fit goes below 1 %",
     Make({100000, 10}, {800, 600}),
     [](TViewGeometry& g) { return g.Fit(); },
     true,
     0.8,
     {0, 0},
     {0, 299, 800, 0.08}},
    {"the automatic fit stops at 1 %",
     Make({100000, 10}, {800, 600}, 100, {50, 0}),
     [](TViewGeometry& g) { return g.AutoFit(); },
     true,
     1,
     {0, 0},
     {0, 299, 1000, 0.1}},
    {"the automatic fit shows one pixel at 100 %",
     Make({1, 1}, {800, 600}, 250),
     [](TViewGeometry& g) { return g.AutoFit(); },
     true,
     100,
     {0, 0},
     {399, 299, 1, 1}},
    {"an automatic fit already in place changes nothing",
     Make({1600, 1200}, {800, 600}, 50),
     [](TViewGeometry& g) { return g.AutoFit(); },
     false,
     50,
     {0, 0},
     {0, 0, 800, 600}},
};

}  // namespace

// A fit takes the smaller ratio: 800 / 1600 = 0.5 against 600 / 900 = 0.67 gives 50 %. For 100000
// x 10 it is 0.8 %, which Fit() accepts but AutoFit() raises to 1 %; the picture is then 1000
// wide, yet the scroll still returns to 0. One pixel would fit at 60000 %, but AutoFit() leaves it
// at 100 %.
TEST(ViewGeometryTest, Table)
{
    for (const TRow& row : kRows) {
        SCOPED_TRACE(row.name);
        // A copy, because op changes the geometry and the table is const.
        TViewGeometry g = row.start;
        if (row.op) {
            EXPECT_EQ(row.op(g), row.result);
        }
        // Zooms such as 0.8 have no exact binary form, hence the tolerance. A NaN that got through
        // would fail here too, as no comparison with it holds.
        EXPECT_NEAR(g.zoom, row.zoom, 1e-9);
        // Whole pixels, so compared exactly.
        EXPECT_EQ(g.scroll, row.scroll);
        // Asked for after op has run, so it also shows that the new zoom and scroll agree with
        // each other.
        const QRectF rect = g.PictureRect();
        EXPECT_NEAR(rect.x(), row.rect.x(), 1e-9);
        EXPECT_NEAR(rect.y(), row.rect.y(), 1e-9);
        EXPECT_NEAR(rect.width(), row.rect.width(), 1e-9);
        EXPECT_NEAR(rect.height(), row.rect.height(), 1e-9);
    }
}
