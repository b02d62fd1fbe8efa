/*
 * Builds the X11 input source, keystroke sender and clipboard backend as shared pointers. Each is
 * built after ensure_initialized, so Xlib's thread support and the error handler are in place even
 * when initialize was never called.
 */
#include "platform/x11/x11_platform.hpp"

#include "platform/x11/record_input_source.hpp"
#include "platform/x11/x11_clipboard_backend.hpp"
#include "platform/x11/xlib_support.hpp"
#include "platform/x11/xtest_keystroke_sender.hpp"

namespace korvala::platform::x11 {

std::shared_ptr<InputSource> make_input_source() {
    ensure_initialized();
    return std::make_shared<RecordInputSource>();
}

std::shared_ptr<KeystrokeSender> make_keystroke_sender() {
    ensure_initialized();
    return std::make_shared<XTestKeystrokeSender>();
}

std::shared_ptr<ClipboardBackend> make_clipboard_backend() {
    ensure_initialized();
    return std::make_shared<X11ClipboardBackend>();
}

}  // namespace korvala::platform::x11
