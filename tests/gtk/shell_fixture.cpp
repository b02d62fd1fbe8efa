/*
 * Shared support for the GTK tests: one lazily built GtkShell per process, a helper that polls the
 * main loop, a locked store of page reports, and a test base that installs a command dispatcher.
 * shell() builds the shell on first call from the process's own command line. ShellTest::SetUp
 * installs a dispatcher that records each invocation and answers the test commands. TearDown
 * closes the test's windows, joins reply threads and removes the dispatcher. Links the pages ask
 * to open are only recorded in a list.
 */
#include "shell_fixture.hpp"

#include <glib.h>

#include "infrastructure/clipboard/clipboard_monitor.hpp"
#include "support/test_support.hpp"

namespace korvala::testing {

using nlohmann::json;
using platform::gtk::CommandReply;

namespace {

// The open_url callback and both readers below lock this before touching urls.
std::mutex urls_mutex;
std::vector<std::string> urls;

}  // namespace

platform::gtk::GtkShell& shell() {
    static std::unique_ptr<platform::gtk::GtkShell> instance = [] {
        // The process's own arguments, so that a restart runs the same tests.
        static std::vector<std::string> arguments;
        // Both vectors are static so the argv pointers into them stay valid after this lambda
        // returns.
        static std::vector<char*> pointers;
        std::string cmdline = read_file("/proc/self/cmdline");
        // /proc/self/cmdline holds each argument followed by a NUL; for example "a\0b\0" splits
        // into "a" and "b", and a last argument without a trailing NUL is still taken whole.
        for (size_t start = 0; start < cmdline.size();) {
            size_t end = cmdline.find('\0', start);
            if (end == std::string::npos) end = cmdline.size();
            arguments.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        for (auto& argument : arguments) pointers.push_back(argument.data());
        // argv ends with a null entry as C requires, and argc does not count it.
        pointers.push_back(nullptr);
        int argc = static_cast<int>(arguments.size());
        char** argv = pointers.data();
        platform::gtk::ShellOptions options;
        // The pid keeps test processes that run at once from sharing one application id, and the
        // single-instance tests rebuild this same id.
        options.app_id = "org.korvala.gtk-tests-" + std::to_string(getpid());
        options.title = "Korvala";
        options.assets = test_pages();
        options.open_url = [](const std::string& url) {
            std::lock_guard lock(urls_mutex);
            urls.push_back(url);
            return true;
        };
        auto created = platform::gtk::GtkShell::create(std::move(options), argc, argv);
        // No test can run without a shell, so the process stops instead of returning.
        if (!created) {
            ADD_FAILURE() << created.error().message;
            std::abort();
        }
        return std::move(*created);
    }();
    return *instance;
}

std::vector<std::string> opened_urls() {
    std::lock_guard lock(urls_mutex);
    return urls;
}

void clear_opened_urls() {
    std::lock_guard lock(urls_mutex);
    urls.clear();
}

// Checks done before each deadline test, so a condition that already holds returns true even with
// a zero limit. Between checks it runs one non-blocking main-loop iteration and sleeps 1 ms only
// when nothing was pending, so GLib callbacks run on this thread during the wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

void Reports::add(const std::string& label, const json& args) {
    std::lock_guard lock(mutex_);
    items_.emplace_back(label, args);
}

std::optional<json> Reports::find(const std::string& label, const std::string& name) const {
    std::lock_guard lock(mutex_);
    for (const auto& [from, args] : items_) {
        // The first matching report wins; a report without a value member yields null json, the
        // same as a null value.
        if (from == label && args.value("name", "") == name) return args.contains("value") ? args["value"] : json();
    }
    return std::nullopt;
}

json Reports::wait_for(const std::string& label, const std::string& name) {
    std::optional<json> found;
    // find runs again on every poll and its result is kept; on timeout found stays empty and null
    // is returned.
    wait_until([&] { return (found = find(label, name)).has_value(); });
    return found.value_or(json());
}

size_t Reports::count(const std::string& label, const std::string& name) const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [from, args] : items_) n += (from == label && args.value("name", "") == name) ? 1 : 0;
    return n;
}

void ShellTest::SetUp() {
    clear_opened_urls();
    // The dispatcher captures this, so TearDown must clear it before the fixture goes away.
    shell().set_dispatcher([this](std::string label, std::string command, std::string args, CommandReply reply) {
        invoked.push_back(label + ":" + command);
        if (command == "report") {
            reports.add(label, json::parse(args));
            reply(true, "null");
        } else if (command == "echo") {
            // Answered from another thread, as the asynchronous commands are.
            workers_.emplace_back([reply, args] { reply(true, args); });
        } else if (command == "get_clipboard_preview") {
            // The text the program's command answers with for a copied text.
            clipboard_monitor::ClipboardSnapshot copied{"text", "hello", 5};
            // The reply is the compact JSON of the snapshot, whose member order the bridge page
            // reports as reply-order.
            reply(true, korvala::json::dump_compact(clipboard_monitor::to_json(copied)));
        } else if (command == "fail") {
            reply(false, json("boom").dump());
        } else if (command == "drop") {
            // Never answered: the page must still hear back.
        } else {
            // Any other command is refused with its message as a JSON string.
            reply(false, json("Command " + command + " not found").dump());
        }
    });
}

void ShellTest::TearDown() {
    shell().set_on_close_request(nullptr);
    // Closing is asynchronous, so the wait below lasts until none of this test's windows exists
    // before the next test reuses the shell.
    for (const auto& label : labels) shell().windows().close(label);
    wait_until([&] {
        for (const auto& label : labels) {
            if (shell().windows().exists(label)) return false;
        }
        return true;
    });
    // Workers are joined before the dispatcher is removed, so none still runs when the fixture is
    // destroyed.
    for (auto& worker : workers_) worker.join();
    shell().set_dispatcher(nullptr);
    wait_until([] { return false; }, std::chrono::milliseconds(50));  // let pending replies drain
}

void ShellTest::open_page(const std::string& label, const std::string& page, bool wait_ready) {
    platform::WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = "Korvala";
    spec.width = 400;
    spec.height = 300;
    spec.visible = true;
    ASSERT_TRUE(shell().windows().create(spec));
    // The label is recorded only after a successful create, because ASSERT_TRUE returns early on
    // failure.
    labels.push_back(label);
    if (wait_ready) {
        // A null result means no ready report arrived within wait_until's default limit of 20
        // seconds.
        ASSERT_FALSE(reports.wait_for(label, "ready").is_null()) << "page " << page << " never got ready";
    }
}

}  // namespace korvala::testing
