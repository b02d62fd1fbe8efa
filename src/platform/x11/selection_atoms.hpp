#pragma once

#include <string>
#include "platform/x11/xlib.hpp"


namespace korvala::platform::x11 {

// The atoms both sides of a selection transfer use.
struct SelectionAtoms {
    explicit SelectionAtoms(Display* display);

    Atom clipboard, targets, multiple, timestamp, incr, atom_pair;
    Atom utf8_string, string, text, text_plain, text_plain_utf8;
    Atom image_png;
    Atom clipboard_manager, save_targets;
    Atom transfer_property, stamp_property;
};

// ICCCM's STRING is Latin-1.
std::string latin1_to_utf8(const std::string& latin1);
std::string utf8_to_latin1(const std::string& utf8);

}  // namespace korvala::platform::x11
