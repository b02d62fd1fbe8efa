#include <fcntl.h>
#include <unistd.h>

#include "platform/gtk/single_instance.hpp"
#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

using platform::gtk::SingleInstance;

std::string unique_id(const char* what) {
    return std::string("org.korvala.test.") + what + "-" + std::to_string(getpid());
}

TEST(SingleInstanceTest, ASecondLaunchTellsTheFirstAndStops) {
    shell();  // the main loop the first instance listens on
    int calls = 0;
    SingleInstance first(unique_id("launch"));
    ASSERT_TRUE(first.claim([&] { ++calls; }));
    ASSERT_TRUE(first.listening());
    EXPECT_TRUE(fcntl(first.listening_fd(), F_GETFD) & FD_CLOEXEC);

    for (int launch = 1; launch <= 2; ++launch) {
        SingleInstance second(unique_id("launch"));
        EXPECT_FALSE(second.claim([] { FAIL() << "a later launch never listens"; }));
        EXPECT_FALSE(second.listening());
        EXPECT_TRUE(wait_until([&] { return calls == launch; }, std::chrono::seconds(5)));
    }

    SingleInstance other_app(unique_id("other"));
    EXPECT_TRUE(other_app.claim(nullptr));
    wait_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 2);
}

TEST(SingleInstanceTest, AfterReleaseTheNextProcessIsFirst) {
    shell();
    SingleInstance old_process(unique_id("restart"));
    ASSERT_TRUE(old_process.claim(nullptr));
    old_process.release();
    EXPECT_FALSE(old_process.listening());

    SingleInstance new_process(unique_id("restart"));
    EXPECT_TRUE(new_process.claim(nullptr));
    EXPECT_TRUE(new_process.listening());
}

TEST(SingleInstanceTest, TheShellGuardNamesTheSocketAfterAppAndUser) {
    EXPECT_EQ(SingleInstance::socket_name("org.example.app"), "org.example.app-" + std::to_string(getuid()));

    int calls = 0;
    ASSERT_TRUE(shell().claim_single_instance([&] { ++calls; }));
    SingleInstance second("org.korvala.gtk-tests-" + std::to_string(getpid()));
    EXPECT_FALSE(second.claim(nullptr));
    EXPECT_TRUE(wait_until([&] { return calls == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace korvala::testing
