#pragma once

#include <glib.h>

namespace korvala::platform::gtk {

// WebKit's objects and the script values read out of them belong to the
// thread that runs the default main context; debug builds stop at once when
// another thread reaches them while that one holds the context.
inline void assert_main_context() {
#ifndef NDEBUG
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) g_error("A WebKit object was reached outside the main loop's thread");
    g_main_context_release(context);
#endif
}

}  // namespace korvala::platform::gtk
