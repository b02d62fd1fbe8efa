/*
 * Turns GLib structured log records into spdlog calls. The level flags choose an spdlog level, and
 * records below the default logger's threshold are dropped before any field is read. The
 * GLIB_DOMAIN and MESSAGE fields become the logged text. The writer is installed at most once per
 * process, through a once_flag.
 */
#include "platform/gtk/glib_log.hpp"

#include <cstring>
#include <mutex>
#include <string_view>

#include <spdlog/spdlog.h>

namespace korvala::platform::gtk {

namespace {

// The checks run from the most severe level downward, so a record flagged both warning and info
// maps to warn; anything left over, debug included, maps to debug.
spdlog::level::level_enum level_of(GLogLevelFlags level) {
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
    if (level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
    if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
    return spdlog::level::debug;
}

// A negative length means the text is NUL-terminated; otherwise exactly length bytes are taken,
// with no terminator needed. A null value gives an empty view.
std::string_view field_text(const GLogField& field) {
    if (!field.value) return {};
    const char* text = static_cast<const char*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

}  // namespace

GLogWriterOutput write_glib_log_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    auto target = level_of(level);
    // Filtered records still count as handled, so GLib prints nothing of its own for them.
    if (!spdlog::default_logger_raw()->should_log(target)) return G_LOG_WRITER_HANDLED;
    std::string_view domain;
    std::string_view message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    // A record without a domain is logged bare; otherwise the domain leads in brackets, as
    // "[domain] message".
    if (domain.empty()) spdlog::log(target, "{}", message);
    else spdlog::log(target, "[{}] {}", domain, message);
    return G_LOG_WRITER_HANDLED;
}

void route_glib_log_records() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(&write_glib_log_record, nullptr, nullptr); });
}

}  // namespace korvala::platform::gtk
