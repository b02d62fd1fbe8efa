/*
 * Exercises SingleInstance, the guard that lets one process own a Unix socket per application id
 * and hears later launches. Each test runs with a fresh owner-only folder as XDG_RUNTIME_DIR. The
 * first claim listens on <id>.socket there, and later claims connect and hand over. The first
 * instance's callback runs from the GLib main loop, so tests call shell() and pump wait_until.
 * Further tests cover release, stale sockets, the fallback folder's ownership checks, rate-limited
 * logging of refused peers and the socket name the shell uses.
 */
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "doubles/log_capture.hpp"
#include "platform/gtk/single_instance.hpp"
#include "shell_fixture.hpp"
#include "support/test_support.hpp"

namespace korvala::testing {
namespace {

using platform::gtk::SingleInstance;
using Claim = SingleInstance::Claim;
namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534;  // nobody

// The pid keeps ids apart between concurrent test processes, and the word keeps tests within one
// process apart.
std::string unique_id(const char* what) {
    return std::string("org.korvala.test.") + what + "-" + std::to_string(getpid());
}

bool is_socket(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Each test gets its own runtime folder, so no guard leaks between tests.
class SingleInstanceTest : public ::testing::Test {
protected:
    // The guard rejects a runtime folder open to others, as the last folder case shows, so the
    // temp folder is narrowed to owner-only first.
    SingleInstanceTest() { fs::permissions(runtime_.path(), fs::perms::owner_all, fs::perm_options::replace); }
    TempDir runtime_;
    // Declared after runtime_ so the folder exists before the variable points at it; members
    // initialise in declaration order.
    ScopedEnv xdg_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

TEST_F(SingleInstanceTest, ASecondLaunchTellsTheFirstAndStops) {
    shell();  // the main loop the first instance listens on
    int calls = 0;
    SingleInstance first(unique_id("launch"));
    // Every later launch runs this callback once; the loop below expects calls to reach 1 and then
    // 2.
    ASSERT_TRUE(first.claim([&] { ++calls; }));
    ASSERT_TRUE(first.listening());
    // The listening descriptor must be close-on-exec so a program started from this one does not
    // inherit the socket.
    EXPECT_TRUE(fcntl(first.listening_fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(first.socket_path(), (runtime_.path() / (unique_id("launch") + ".socket")).string());
    EXPECT_TRUE(is_socket(first.socket_path()));

    for (int launch = 1; launch <= 2; ++launch) {
        SingleInstance second(unique_id("launch"));
        // A later launch hands over to the first and never runs its own callback.
        EXPECT_FALSE(second.claim([] { FAIL() << "a later launch never listens"; }));
        EXPECT_FALSE(second.listening());
        // The handover arrives through the main loop, so wait_until has to pump it until calls
        // matches this launch's number.
        EXPECT_TRUE(wait_until([&] { return calls == launch; }, std::chrono::seconds(5)));
    }

    // A claim made before the main loop serves: the launch waits in the backlog.
    SingleInstance early(unique_id("early"));
    // claim() without a callback takes the socket but handles no launches until serve is called.
    ASSERT_EQ(early.claim(), Claim::First);
    SingleInstance later(unique_id("early"));
    // This launch's connection waits in the listen backlog and is counted once serve starts.
    EXPECT_EQ(later.claim(), Claim::HandedOver);
    int early_calls = 0;
    early.serve([&] { ++early_calls; });
    EXPECT_TRUE(wait_until([&] { return early_calls == 1; }, std::chrono::seconds(5)));

    SingleInstance other_app(unique_id("other"));
    // A different id gets its own socket, so this claim is first and leaves calls alone.
    EXPECT_TRUE(other_app.claim(nullptr));
    // Runs the loop for 100 ms so that any stray handover would already have reached the first
    // guard.
    wait_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(calls, 2);
}

TEST_F(SingleInstanceTest, AfterReleaseOrAKillTheNextProcessIsFirst) {
    shell();
    SingleInstance old_process(unique_id("restart"));
    ASSERT_TRUE(old_process.claim(nullptr));
    const std::string path = old_process.socket_path();
    old_process.release();
    EXPECT_FALSE(old_process.listening());
    // release must also unlink the socket file, or the next claim would find a socket with nobody
    // listening.
    EXPECT_FALSE(fs::exists(path)) << "release leaves the socket file behind";

    SingleInstance new_process(unique_id("restart"));
    EXPECT_TRUE(new_process.claim(nullptr));
    EXPECT_TRUE(new_process.listening());

    // A killed instance leaves its file with nobody listening.
    const std::string stale_id = unique_id("killed");
    const std::string stale = (runtime_.path() / (stale_id + ".socket")).string();
    // Binding, listening and closing without unlinking leaves a socket file that refuses
    // connections, as a killed process would.
    int dead = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, stale.c_str());
    ASSERT_EQ(bind(dead, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(dead, 1), 0);
    close(dead);
    ASSERT_TRUE(is_socket(stale));

    SingleInstance after_kill(stale_id);
    // A refused connection counts as no owner: the guard replaces the file and claims first
    // without a notice.
    EXPECT_EQ(after_kill.claim(), Claim::First);
    EXPECT_FALSE(after_kill.notice());
    SingleInstance next(stale_id);
    // A new launch with the same id hands over, which proves the replaced socket really listens.
    EXPECT_EQ(next.claim(), Claim::HandedOver);
}

// Without $XDG_RUNTIME_DIR the guard makes a 0700 folder in the temp folder;
// a folder that is not ours is never used.
TEST_F(SingleInstanceTest, TheGuardUsesOnlyAFolderOfOurs) {
    TempDir temp;
    // A world-writable sticky temp folder, where another user could create the guard folder first.
    fs::permissions(temp.path(), fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
    const std::string id = unique_id("folder");
    // The fallback folder is named <id>-<uid> inside TMPDIR.
    const fs::path folder = temp.path() / (id + "-" + std::to_string(getuid()));
    TempDir elsewhere;  // a private folder of ours, for the link
    fs::permissions(elsewhere.path(), fs::perms::owner_all, fs::perm_options::replace);

    {
        ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
        SingleInstance guard(id);
        EXPECT_EQ(guard.claim(), Claim::First);
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        // Masking with 07777 drops the file-type bits of st_mode, so only permission bits are
        // compared.
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        EXPECT_EQ(info.st_uid, getuid());
        EXPECT_TRUE(is_socket((folder / (id + ".socket")).string()));
    }
    // Removed so each case below starts from the folder it prepares itself.
    fs::remove_all(folder);

    struct Case {
        const char* name;
        std::function<void()> make;  // prepares the folder
        bool runtime;                // the folder is $XDG_RUNTIME_DIR rather than the fallback
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"open to others", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec, fs::perm_options::replace); }, false, false},
        {"another user's", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace); ASSERT_EQ(chown(folder.c_str(), kOtherUser, kOtherUser), 0); }, false, true},
        {"a link", [&] { fs::create_directory_symlink(elsewhere.path(), folder); }, false, false},
        {"a file", [&] { write_file(folder, "x"); }, false, false},
        {"runtime open to others", [&] { fs::create_directory(folder); fs::permissions(folder, fs::perms::all, fs::perm_options::replace); }, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Chowning to another user needs root, so that case is skipped otherwise.
        if (c.needs_root && geteuid() != 0) continue;
        c.make();
        // In the runtime case the prepared folder itself becomes XDG_RUNTIME_DIR; otherwise the
        // guard falls back to the same path under TMPDIR.
        ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? folder.c_str() : nullptr);
        SingleInstance guard(id);
        // A rejected folder makes the guard run unguarded instead of failing, with an error notice
        // giving the reason.
        EXPECT_EQ(guard.claim(), Claim::Unguarded);
        EXPECT_FALSE(guard.listening());
        ASSERT_TRUE(guard.notice());
        EXPECT_TRUE(guard.notice()->error);
        EXPECT_EQ(guard.notice()->text, "The single-instance folder " + folder.string() +
                                            " is not ours (owner or mode); running without the guard");
        EXPECT_FALSE(fs::exists(folder / (id + ".socket")));
        // In the link case no socket may appear in the folder the link points to.
        EXPECT_FALSE(fs::exists(elsewhere.path() / (id + ".socket")));
        fs::remove_all(folder);
    }
}

// Only root reaches our folder; it stands in for a peer of another user: its
// connections carry the other user's id, while path lookups still pass.
TEST_F(SingleInstanceTest, RefusedPeersAreLoggedAtMostOnceASecond) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    shell();
    LogCapture capture;
    int calls = 0;
    SingleInstance guard(unique_id("refuse"));
    ASSERT_TRUE(guard.claim([&] { ++calls; }));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, guard.socket_path().c_str());

    constexpr int kConnections = 2000;
    auto started = std::chrono::steady_clock::now();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exits with 2 if the switch fails; _exit also skips the forked copy's atexit handlers and
        // test teardown.
        if (seteuid(kOtherUser) != 0) _exit(2);
        setfsuid(0);
        int reached = 0;
        // Two thousand connections give the guard many refusals to log within the run.
        for (int i = 0; i < kConnections; ++i) {
            int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) ++reached;
            close(fd);
        }
        _exit(reached == kConnections ? 0 : 1);
    }
    int status = -1;
    // Polling waitpid with WNOHANG keeps the main loop serving the connections; a blocking wait
    // would stall the guard until the child ended.
    ASSERT_TRUE(wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(30)));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's connections did not get through";
    wait_until([] { return false; }, std::chrono::milliseconds(100));
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);

    // Refused peers never count as a later launch.
    EXPECT_EQ(calls, 0);
    auto refused = capture.containing("from another user");
    EXPECT_GE(refused.size(), 1u);
    // At most one line per started second: a run of 2.4 s truncates to 2, allowing up to 3 lines.
    EXPECT_LE(refused.size(), static_cast<size_t>(seconds.count()) + 1);
}

TEST_F(SingleInstanceTest, TheShellGuardNamesTheSocketFileAfterTheApp) {
    int calls = 0;
    ASSERT_TRUE(shell().claim_single_instance([&] { ++calls; }));
    // The shell's guard uses its application id, so a plain SingleInstance with the same id finds
    // it as the first instance.
    SingleInstance second("org.korvala.gtk-tests-" + std::to_string(getpid()));
    EXPECT_FALSE(second.claim(nullptr));
    EXPECT_EQ(second.socket_path(),
              (runtime_.path() / ("org.korvala.gtk-tests-" + std::to_string(getpid()) + ".socket")).string());
    EXPECT_TRUE(wait_until([&] { return calls == 1; }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace korvala::testing
