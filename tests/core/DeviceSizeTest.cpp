// Logical sizes to device pixels and back, at the pixel ratios of scaled
// desktops.
#include "core/Rendition.h"

#include <gtest/gtest.h>

using namespace moravel;

namespace {

TEST(DeviceSize, RoundsUpPartPixelsButNotTheErrorOfAnInexactRatio)
{
    struct TCase {
        QSize logical;
        double ratio;
        QSize device;
        QSize covering;  // the logical size that covers `device` again
    };
    const TCase cases[] = {
        {{100, 50}, 1.0, {100, 50}, {100, 50}},
        {{161, 101}, 1.25, {202, 127}, {162, 102}},  // 201.25 x 126.25: part pixels count
        {{161, 101}, 1.5, {242, 152}, {162, 102}},
        {{1000, 700}, 1.1, {1100, 770}, {1000, 700}},  // 700 * 1.1 is 770.0000000000001 in binary
        {{1120, 944}, 2.0, {2240, 1888}, {1120, 944}},
        {{0, 0}, 1.5, {0, 0}, {0, 0}},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DeviceSize(c.logical, c.ratio), c.device) << c.ratio;
        EXPECT_EQ(LogicalSizeCovering(c.device, c.ratio), c.covering) << c.ratio;
    }
}

}  // namespace
