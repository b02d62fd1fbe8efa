#pragma once

// Every X header we use, in one place. Xlib's `Status` macro is dropped so
// that it cannot rewrite a name of ours in a header read later.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#undef Status
