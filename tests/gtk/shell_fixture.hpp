#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/gtk/gtk_shell.hpp"

namespace korvala::testing {

// The shell of the test process: GTK opens its display once per process.
platform::gtk::GtkShell& shell();

// Links the test pages asked the shell to open.
std::vector<std::string> opened_urls();
void clear_opened_urls();

// The pages the tests serve under korvala://localhost/.
platform::gtk::AssetSource test_pages();
std::string test_page_policy();

// Iterates the main loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20));

// What the pages reported through the "report" command.
class Reports {
public:
    void add(const std::string& label, const nlohmann::json& args);
    std::optional<nlohmann::json> find(const std::string& label, const std::string& name) const;
    // Waits for the report; null when it never came.
    nlohmann::json wait_for(const std::string& label, const std::string& name);
    size_t count(const std::string& label, const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> items_;
};

// A test with the shared shell, a dispatcher that records reports and answers
// a few test commands, and its own windows closed afterwards.
class ShellTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates a visible window showing `page` and waits until its page reports "ready".
    void open_page(const std::string& label, const std::string& page, bool wait_ready = true);

    Reports reports;
    std::vector<std::string> invoked;  // "label:command" in arrival order
    std::vector<std::string> labels;

private:
    std::vector<std::thread> workers_;
};

}  // namespace korvala::testing
