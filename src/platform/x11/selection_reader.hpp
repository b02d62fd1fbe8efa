#pragma once

#include <optional>
#include <string>
#include <vector>


#include "platform/clipboard_backend.hpp"
#include "platform/x11/selection_atoms.hpp"
#include "platform/x11/xlib_support.hpp"
#include "platform/x11/xlib.hpp"

namespace korvala::platform::x11 {

// Asks CLIPBOARD's owner for its contents on a short-lived connection of
// the calling thread (INCR included). An owner that lets a wait run out is
// not asked anything more by this reader.
class SelectionReader {
public:
    static ClipboardResult<SelectionReader> open();

    Window owner();
    // UTF-8 text, or none when the owner offers no text.
    std::optional<std::string> read_text();
    // An encoded image file, PNG preferred.
    std::optional<std::string> read_image();
    // The owner did not answer in time (first answer, a later one or the
    // next piece of a large transfer).
    bool timed_out() const { return timed_out_; }

private:
    struct Data {
        Atom type = None;
        int format = 0;
        std::string bytes;  // for format 32: Xlib's array of long
    };

    SelectionReader(DisplayPtr display, Window window);
    std::optional<std::vector<Atom>> targets();
    std::optional<Data> convert(Atom target);
    std::optional<Data> take_property();

    DisplayPtr display_;
    Window window_;
    SelectionAtoms atoms_;
    bool answered_ = false;
    bool timed_out_ = false;
};

}  // namespace korvala::platform::x11
