#include <gtest/gtest.h>

#include "platform/x11/x11_platform.hpp"
#include "platform/x11/xlib_support.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

int foreign_errors = 0;

int foreign_handler(Display*, XErrorEvent*) {
    ++foreign_errors;
    return 0;
}

// A window id the server never handed out.
constexpr Window kNoWindow = 0x7ffffff;

TEST(X11ErrorTrapTest, OurErrorsAreCaughtAndOthersReachTheirOwnHandler) {
    if (!have_display()) GTEST_SKIP() << "needs an X server";
    platform::x11::initialize();
    keep_server_alive();
    // As GTK does when it starts: its handler replaces ours.
    XErrorHandler before = XSetErrorHandler(foreign_handler);
    platform::x11::initialize();

    auto ours = platform::x11::open_display();
    ASSERT_TRUE(ours);
    {
        platform::x11::ErrorTrap trap(ours->get());
        XMapWindow(ours->get(), kNoWindow);
        EXPECT_EQ(trap.sync(), BadWindow);
    }
    XMapWindow(ours->get(), kNoWindow);  // outside a trap: dropped, the process goes on
    XSync(ours->get(), False);
    EXPECT_EQ(foreign_errors, 0);

    Display* foreign = XOpenDisplay(nullptr);
    XMapWindow(foreign, kNoWindow);
    XSync(foreign, False);
    EXPECT_EQ(foreign_errors, 1);
    XCloseDisplay(foreign);

    XSetErrorHandler(before);
}

}  // namespace
}  // namespace korvala::x11_testing
