/*
 * Checks PlaceOnScreen with one fixed creation size against a table of frame margins and free
 * screen areas. Each row names the outer frame's corner and the client size it expects, so a row
 * covers both shrinking to fit and centring.
 */
#include "core/WindowPlacement.h"

#include <gtest/gtest.h>

#include <ostream>

// Readable failure messages.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << p.x() << "," << p.y();
}
// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stand in the
// namespace Qt's types live in.
inline void PrintTo(const QSize& s, std::ostream* os)
{
    *os << s.width() << "x" << s.height();
}
QT_END_NAMESPACE

namespace moravel {
namespace {

// The main window's creation size on the screens people have: laptops,
// 1080p at 125 %, a desktop, a second screen right of the first with a
// panel at its top, and a window manager's frame.
TEST(PlaceOnScreen, CreationSizeFitsTheFreeAreaCentred)
{
    const QSize creation(1114, 944);
    struct TCase {
        const char* name;
        // Left, top, right, bottom; negative margins must place the window as if there were no
        // frame.
        QMargins frame;
        QRect available;
        QPoint frameTopLeft;
        // Excludes the frame, while frameTopLeft is the frame's outer corner.
        QSize client;
    };
    // With margins {4, 28, 4, 4} in 1366x736 at (0, 32), the client keeps its 1114 width but is
    // cut to 736 - 32 = 704 high; x is (1366 - 1122) / 2 = 122. The client never goes below 1x1,
    // and an empty area leaves the creation size as it is.
    const TCase cases[] = {
        {"1366x768", {}, {0, 0, 1366, 768}, {126, 0}, {1114, 768}},
        {"1280x800", {}, {0, 0, 1280, 800}, {83, 0}, {1114, 800}},
        {"1536x864", {}, {0, 0, 1536, 864}, {211, 0}, {1114, 864}},
        {"1920x1080 fits as it is", {}, {0, 0, 1920, 1080}, {403, 68}, {1114, 944}},
        {"1280x1024 fits as it is", {}, {0, 0, 1280, 1024}, {83, 40}, {1114, 944}},
        {"exactly the creation size", {}, {0, 0, 1114, 944}, {0, 0}, {1114, 944}},
        {"odd room rounds down", {}, {0, 0, 1365, 1081}, {125, 68}, {1114, 944}},
        {"second screen, panel on top", {}, {1920, 32, 1366, 736}, {2046, 32}, {1114, 736}},
        {"screen left of and above the first",
         {},
         {-1366, -200, 1366, 768},
         {-1240, -200},
         {1114, 768}},
        {"frame at 1366x768 with a panel",
         {4, 28, 4, 4},
         {0, 32, 1366, 736},
         {122, 32},
         {1114, 704}},
        {"frame on a large screen", {4, 28, 4, 4}, {0, 0, 1920, 1080}, {399, 52}, {1114, 944}},
        {"frame wider than the free width", {4, 28, 4, 4}, {0, 0, 1024, 600}, {0, 0}, {1016, 568}},
        {"frame not known yet (negative)",
         {0, 0, -1113, -767},
         {0, 0, 1366, 768},
         {126, 0},
         {1114, 768}},
        {"frame larger than the screen", {40, 40, 40, 40}, {0, 0, 60, 60}, {0, 0}, {1, 1}},
        {"no screen", {}, {}, {0, 0}, {1114, 944}},
    };
    for (const TCase& c : cases) {
        // Names the row in a failure, since the expectations below let the loop go on.
        SCOPED_TRACE(c.name);
        const TWindowPlacement placed = PlaceOnScreen(creation, c.frame, c.available);
        EXPECT_EQ(placed.frameTopLeft, c.frameTopLeft);
        EXPECT_EQ(placed.clientSize, c.client);
    }
}

}  // namespace
}  // namespace moravel
