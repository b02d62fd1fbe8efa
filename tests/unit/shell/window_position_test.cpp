/*
 * Checks how logical window coordinates become physical ones. The logical value is multiplied by
 * the scale, truncated toward zero and clamped to the signed 16-bit range that X11 positions use,
 * and no value is given when either input is not finite. The memory host applies the same rule
 * when it moves a window by logical position.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "doubles/memory_windows.hpp"
#include "platform/windows.hpp"

namespace korvala {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(WindowPosition, LogicalCoordinatesBecomeX11PositionsInRange) {
    struct Case {
        double logical;
        double scale;
        std::optional<int> physical;
    };
    // −1e308 at scale 1e308 overflows the product to minus infinity, yet it expects −32768 rather
    // than no value. So only non-finite inputs give no value, while an overflowing product is
    // clamped.
    const Case cases[] = {
        {300, 1, 300},         {-250.5, 1, -250},      {150, 2, 300},          {32767, 1, 32767},
        {-32768, 1, -32768},   {32768, 1, 32767},      {-40000, 1, -32768},    {20000, 2, 32767},
        {1e300, 1, 32767},     {-1e300, 1, -32768},    {1e300, 4, 32767},      {-1e308, 1e308, -32768},
        {kInf, 1, std::nullopt}, {-kInf, 1, std::nullopt}, {kNaN, 1, std::nullopt}, {10, kNaN, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::window_coordinate(c.logical, c.scale), c.physical) << c.logical << " at scale " << c.scale;
    }
}

TEST(WindowPosition, OutOfRangeMovesAreClampedAndNonFiniteOnesLeaveTheWindow) {
    testing::MemoryWindowHost windows;
    platform::WindowSpec spec;
    spec.label = "overlay";
    ASSERT_TRUE(windows.create(spec));
    ASSERT_TRUE(windows.set_logical_position("overlay", 10, 20));

    // An out-of-range move is clamped on each axis separately.
    EXPECT_TRUE(windows.set_logical_position("overlay", 1e300, -1e300));
    EXPECT_EQ(windows.window("overlay")->x, 32767);
    EXPECT_EQ(windows.window("overlay")->y, -32768);

    ASSERT_TRUE(windows.set_logical_position("overlay", 10, 20));
    // A non-finite coordinate still returns true but leaves the window where it was, as the
    // unchanged (10, 20) below shows.
    EXPECT_TRUE(windows.set_logical_position("overlay", kNaN, 5));
    EXPECT_TRUE(windows.set_logical_position("overlay", 5, kInf));
    EXPECT_EQ(windows.window("overlay")->x, 10);
    EXPECT_EQ(windows.window("overlay")->y, 20);
    // An unknown label returns false even when the coordinate is not finite.
    EXPECT_FALSE(windows.set_logical_position("gone", kNaN, 5));
}

}  // namespace
}  // namespace korvala
