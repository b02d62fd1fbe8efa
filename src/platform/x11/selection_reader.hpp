#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>


#include "platform/clipboard_backend.hpp"
#include "platform/x11/selection_atoms.hpp"
#include "platform/x11/xlib_support.hpp"
#include "platform/x11/xlib.hpp"

namespace korvala::platform::x11 {

// Asks CLIPBOARD's owner for its contents on a short-lived connection of
// the calling thread (INCR included). One reader serves one read: all its
// requests share one deadline and one size limit, and a stop request ends
// the wait at once. An owner that lets a wait run out or sends too much is
// not asked anything more by this reader.
class SelectionReader {
public:
    // Either token's stop request ends the read.
    static ClipboardResult<SelectionReader> open(std::stop_token stop = {}, std::stop_token closing = {});
    ~SelectionReader();
    SelectionReader(SelectionReader&& other) noexcept;
    SelectionReader& operator=(SelectionReader&&) = delete;

    Window owner();
    // UTF-8 text, or none when the owner offers no text.
    std::optional<std::string> read_text();
    // An encoded image file, PNG preferred, whose leading bytes match the
    // type it was asked for.
    std::optional<std::string> read_image();
    // The owner did not answer in time, or sent more than a read takes.
    bool gave_up() const { return gave_up_; }

private:
    struct Data {
        Atom type = None;
        int format = 0;
        std::string bytes;  // for format 32: Xlib's array of long
    };

    SelectionReader(DisplayPtr display, Window window, std::stop_token stop, std::stop_token closing);
    bool stop_requested() const { return stop_.stop_requested() || closing_.stop_requested(); }
    std::optional<std::vector<Atom>> targets();
    std::optional<Data> convert(Atom target);
    std::optional<Data> take_property(std::size_t room);
    bool wait(const std::function<bool(const XEvent&)>& match, XEvent& event, Deadline deadline);

    DisplayPtr display_;
    Window window_;
    SelectionAtoms atoms_;
    std::stop_token stop_;
    std::stop_token closing_;
    int cancel_fd_ = -1;
    Deadline read_deadline_;
    bool answered_ = false;
    bool gave_up_ = false;
    bool cancelled_ = false;
};

}  // namespace korvala::platform::x11
