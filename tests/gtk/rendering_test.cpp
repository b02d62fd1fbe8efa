#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell_fixture.hpp"

namespace korvala::testing {
namespace {

// Web processes this test process has started and that still run.
std::vector<pid_t> web_process_ids() {
    std::vector<pid_t> ids;
    DIR* proc = opendir("/proc");
    if (!proc) return ids;
    std::string parent = std::to_string(getpid());
    while (dirent* entry = readdir(proc)) {
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        auto name_end = line.rfind(") ");
        if (name_end == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
        std::istringstream rest(line.substr(name_end + 2));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == parent && state != "Z") ids.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    closedir(proc);
    return ids;
}

int web_processes() {
    return static_cast<int>(web_process_ids().size());
}

class RenderingTest : public ShellTest {
protected:
    bool compositing(const std::string& label) { return shell().windows().compositing(label).value_or(false); }

    void post_from_page(const std::string& label, const std::string& value) {
        shell().run_on_main([&] {
            shell().windows().run_script(label, "window.webkit.messageHandlers.korvalaCompositing.postMessage(" +
                                                    value + ")");
        });
    }
};

TEST_F(RenderingTest, AWindowCompositesOnlyWhileItsPageAsksForIt) {
    open_page("glass", "/window.html");
    EXPECT_FALSE(compositing("glass"));

    post_from_page("glass", "true");
    EXPECT_TRUE(wait_until([&] { return compositing("glass"); }, std::chrono::seconds(5)));

    post_from_page("glass", "false");
    EXPECT_TRUE(wait_until([&] { return !compositing("glass"); }, std::chrono::seconds(5)));

    // Only a yes or no counts.
    post_from_page("glass", "'yes'");
    post_from_page("glass", "1");
    EXPECT_FALSE(wait_until([&] { return compositing("glass"); }, std::chrono::milliseconds(500)));

    EXPECT_FALSE(shell().windows().compositing("no-such-window").has_value());
}

TEST_F(RenderingTest, APageFromElsewhereCannotTurnCompositingOn) {
    open_page("foreign", "/window.html");
    ASSERT_TRUE(shell().windows().load_html(
        "foreign", "<script>window.webkit.messageHandlers.korvalaCompositing.postMessage(true)</script>",
        "http://127.0.0.1:9/"));
    EXPECT_FALSE(wait_until([&] { return compositing("foreign"); }, std::chrono::seconds(1)));
}

TEST_F(RenderingTest, AKilledWebProcessLeavesEveryViewWithoutCompositing) {
    open_page("glass", "/window.html");
    open_page("plain", "/window.html");
    post_from_page("glass", "true");
    ASSERT_TRUE(wait_until([&] { return compositing("glass"); }, std::chrono::seconds(5)));

    const auto ids = web_process_ids();
    ASSERT_EQ(ids.size(), 1u);
    const size_t ready_before = reports.count("glass", "ready");
    ASSERT_EQ(kill(ids.front(), SIGKILL), 0);

    // Both pages come back in a new web process, the blur's compositing gone.
    ASSERT_TRUE(wait_until([&] { return reports.count("glass", "ready") > ready_before; }, std::chrono::seconds(20)));
    EXPECT_FALSE(compositing("glass"));
    EXPECT_FALSE(compositing("plain"));

    // The reloaded page can still ask for it.
    post_from_page("glass", "true");
    EXPECT_TRUE(wait_until([&] { return compositing("glass"); }, std::chrono::seconds(5)));
}

// What a trigger editor's page that is gone relies on to end its pause.
TEST_F(RenderingTest, AWindowReportsItsPageStartingAnewOnReloadAndWhenTheWebProcessEnds) {
    auto resets = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto count = [=](const std::string& label) {
        std::lock_guard lock(*mutex);
        return std::count(resets->begin(), resets->end(), label);
    };
    shell().set_on_page_reset([=](const std::string& label) {
        std::lock_guard lock(*mutex);
        resets->push_back(label);
    });
    open_page("editor", "/window.html");
    open_page("other", "/window.html");
    const auto loaded = count("editor");

    shell().run_on_main([&] { shell().windows().run_script("editor", "location.reload()"); });
    EXPECT_TRUE(wait_until([&] { return count("editor") > loaded; }, std::chrono::seconds(10)));

    const auto ids = web_process_ids();
    ASSERT_EQ(ids.size(), 1u);
    const auto before_editor = count("editor");
    const auto before_other = count("other");
    ASSERT_EQ(kill(ids.front(), SIGKILL), 0);
    EXPECT_TRUE(wait_until([&] { return count("editor") > before_editor && count("other") > before_other; },
                           std::chrono::seconds(20)));
    shell().set_on_page_reset(nullptr);
}

TEST_F(RenderingTest, WindowsShareOneWebProcess) {
    int before = web_processes();
    ASSERT_GE(before, 0);
    open_page("first", "/window.html");
    open_page("second", "/window.html");
    open_page("third", "/window.html");
    EXPECT_LE(web_processes() - before, 1);
}

// The program's setup waits this way, so the splash is drawn before it runs.
TEST_F(RenderingTest, WorkQueuedBehindTheShownPagesRunsOnceTheyHaveLoaded) {
    // Shared with the work, which may still run after a failed wait has ended the test.
    auto ran = std::make_shared<std::atomic<bool>>(false);
    auto page_was_ready = std::make_shared<std::atomic<bool>>(false);
    // A page whose ready report cannot trail its load: the window page's report
    // waits for a round trip of its own, which a busy machine may finish after
    // the page has loaded and been drawn. The web process is started first:
    // on a busy machine its start alone outlasts the wait's 1.5 s fallback.
    open_page("warm", "/window.html");
    open_page("shown", "/early.html", false);
    shell().windows().after_shown_pages_painted([this, ran, page_was_ready] {
        *page_was_ready = reports.find("shown", "ready").has_value();
        *ran = true;
    });
    EXPECT_FALSE(*ran);
    ASSERT_TRUE(wait_until([&] { return ran->load(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(*page_was_ready);

    // With no shown page loading it runs from the next turn of the loop, never at once.
    auto again = std::make_shared<std::atomic<bool>>(false);
    shell().windows().after_shown_pages_painted([again] { *again = true; });
    EXPECT_FALSE(*again);
    EXPECT_TRUE(wait_until([&] { return again->load(); }, std::chrono::seconds(5)));
}

}  // namespace
}  // namespace korvala::testing
