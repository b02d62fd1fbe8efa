/*
 * Checks that a restarted shell again claims the single-instance guard as the first instance. The
 * parent test reruns this binary filtered to RestartChild, with an environment variable naming a
 * log file. The child appends "first" or "second" after its claim and restarts itself on its first
 * run, so a correct restart leaves two "first" lines.
 */
#include <cstdlib>
#include <fstream>

#include <gio/gio.h>

#include "shell_fixture.hpp"
#include "support/test_support.hpp"

namespace korvala::testing {
namespace {

constexpr const char* kRunsVariable = "KORVALA_TEST_RESTART_LOG";

// Run by RestartTest in a process of its own: the first run restarts, the
// restarted run records whether it is the first instance again.
TEST(RestartChild, RestartsOnce) {
    const char* log_path = std::getenv(kRunsVariable);
    if (!log_path) GTEST_SKIP() << "only run inside the restart test";
    // An absent or empty log means this is the first run; the restarted run sees the line the
    // first run wrote.
    bool restarted = !read_file(log_path).empty();
    bool first = shell().claim_single_instance(nullptr);
    std::ofstream(log_path, std::ios::app) << (first ? "first\n" : "second\n");
    if (!restarted) {
        // restart is expected not to return; reaching the next line fails the child and gives it a
        // nonzero exit.
        shell().restart();
        FAIL() << "restart returned";
    }
}

TEST(RestartTest, TheRestartedProgramIsTheFirstInstanceAgain) {
    if (std::getenv(kRunsVariable)) GTEST_SKIP() << "already inside the restart test";
    TempDir dir;
    const std::string log_path = (dir.path() / "runs").string();
    ScopedEnv variable(kRunsVariable, log_path.c_str());

    gchar* self = g_file_read_link("/proc/self/exe", nullptr);
    ASSERT_NE(self, nullptr);
    const gchar* argv[] = {self, "--gtest_filter=RestartChild.RestartsOnce", nullptr};
    GError* error = nullptr;
    GSubprocess* child = g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error);
    g_free(self);
    ASSERT_NE(child, nullptr) << (error ? error->message : "");

    auto* finished = new bool(false);  // outlives the test if the child never ends
    g_subprocess_wait_async(
        child, nullptr, [](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, finished);
    // Pumps the main loop so the async wait callback can set the flag; after a timeout the child
    // is killed and given five seconds to be reaped.
    bool in_time = wait_until([&] { return *finished; }, std::chrono::seconds(60));
    if (!in_time) {
        g_subprocess_force_exit(child);
        wait_until([&] { return *finished; }, std::chrono::seconds(5));
    }
    EXPECT_TRUE(in_time) << "the restarted test did not end";
    EXPECT_TRUE(*finished && g_subprocess_get_if_exited(child) && g_subprocess_get_exit_status(child) == 0);
    // The flag is freed only once the callback has run, since a callback still pending would write
    // through this pointer.
    if (*finished) delete finished;
    g_object_unref(child);
    EXPECT_EQ(read_file(log_path), "first\nfirst\n");
}

}  // namespace
}  // namespace korvala::testing
