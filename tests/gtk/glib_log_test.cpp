/*
 * Checks that GLib log records reach the program's spdlog log: route_glib_log_records installs a
 * writer, and LogCapture collects the lines it produces. Each level must map to a spdlog level,
 * and a record with a domain must show it in brackets before the message.
 */
#include <glib.h>

#include <gtest/gtest.h>

#include "doubles/log_capture.hpp"
#include "platform/gtk/glib_log.hpp"

namespace korvala::testing {
namespace {

TEST(GlibLogTest, RecordsOfGlibReachTheLogAtTheirLevel) {
    LogCapture capture;
    platform::gtk::route_glib_log_records();
    platform::gtk::route_glib_log_records();  // GLib would abort on a second writer

    // Critical maps to err, warning to warn, message and info to info, and debug to debug.
    g_log("Korvala-test", G_LOG_LEVEL_CRITICAL, "critical %d", 1);
    g_log("Korvala-test", G_LOG_LEVEL_WARNING, "warning %d", 2);
    g_log("Korvala-test", G_LOG_LEVEL_MESSAGE, "message %d", 3);
    g_log("Korvala-test", G_LOG_LEVEL_INFO, "info %d", 4);
    g_log("Korvala-test", G_LOG_LEVEL_DEBUG, "debug %d", 5);
    // Without a domain the message is logged bare, with no bracketed prefix.
    g_log(nullptr, G_LOG_LEVEL_WARNING, "no domain");
    // An error record aborts the process after the writer; hand it to the writer alone.
    const GLogField error_fields[] = {
        {"GLIB_DOMAIN", "Korvala-test", -1},
        {"MESSAGE", "error 6 and more", 7},
    };
    // The MESSAGE field's length of 7 limits it to "error 6", which shows the writer honours field
    // lengths.
    platform::gtk::write_glib_log_record(G_LOG_LEVEL_ERROR, error_fields, G_N_ELEMENTS(error_fields), nullptr);

    std::vector<std::pair<spdlog::level::level_enum, std::string>> expected = {
        {spdlog::level::err, "[Korvala-test] critical 1"},  {spdlog::level::warn, "[Korvala-test] warning 2"},
        {spdlog::level::info, "[Korvala-test] message 3"},  {spdlog::level::info, "[Korvala-test] info 4"},
        {spdlog::level::debug, "[Korvala-test] debug 5"},   {spdlog::level::warn, "no domain"},
        {spdlog::level::err, "[Korvala-test] error 6"},
    };
    std::vector<std::pair<spdlog::level::level_enum, std::string>> seen;
    // Keeps only this test's lines, since other GLib users may log into the capture too; the order
    // of the kept lines is compared as well.
    for (const auto& line : capture.lines()) {
        if (line.message.find("Korvala-test") != std::string::npos || line.message == "no domain")
            seen.emplace_back(line.level, line.message);
    }
    EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace korvala::testing
