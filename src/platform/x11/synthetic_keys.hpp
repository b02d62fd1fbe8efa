#pragma once

namespace korvala::platform::x11::synthetic_keys {

// XRecord reports XTest keystrokes like real ones. The sender announces each
// key event it is about to fake; the listener drops the announced ones.
void expect(unsigned keycode, bool press);
// True (and forgotten) when this event was announced in the last seconds.
bool consume(unsigned keycode, bool press);

}  // namespace korvala::platform::x11::synthetic_keys
