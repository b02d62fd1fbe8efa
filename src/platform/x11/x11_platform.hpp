#pragma once

#include <memory>

#include "platform/clipboard_backend.hpp"
#include "platform/input_source.hpp"
#include "platform/keystroke_sender.hpp"

namespace korvala::platform::x11 {

// Makes Xlib thread-safe and keeps X errors on our own connections from
// ending the process. Call it on the main thread before anything else talks
// to the X server, and once more after GTK has started (GTK replaces the X
// error handler; ours then passes GTK's errors on to GTK's).
void initialize();

std::shared_ptr<InputSource> make_input_source();
std::shared_ptr<KeystrokeSender> make_keystroke_sender();
// The CLIPBOARD selection; every backend shares the one owner thread.
std::shared_ptr<ClipboardBackend> make_clipboard_backend();

}  // namespace korvala::platform::x11
