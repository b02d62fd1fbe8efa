#pragma once

#include <glib.h>

namespace korvala::platform::gtk {

// Routes the log records of GLib, GTK and WebKit in this process into
// spdlog's default logger, so they reach app.log: critical and error as
// ERROR, warning as WARN, message and info as INFO, debug as DEBUG. GLib
// takes one writer per process; later calls do nothing.
void route_glib_log_records();

// The writer route_glib_log_records() installs.
GLogWriterOutput write_glib_log_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer);

}  // namespace korvala::platform::gtk
