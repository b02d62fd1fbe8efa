#include "platform/x11/selection_atoms.hpp"

#include <glib.h>

#include "platform/x11/xlib_support.hpp"

namespace korvala::platform::x11 {

SelectionAtoms::SelectionAtoms(Display* d)
    : clipboard(intern(d, "CLIPBOARD")),
      targets(intern(d, "TARGETS")),
      multiple(intern(d, "MULTIPLE")),
      timestamp(intern(d, "TIMESTAMP")),
      incr(intern(d, "INCR")),
      atom_pair(intern(d, "ATOM_PAIR")),
      utf8_string(intern(d, "UTF8_STRING")),
      string(intern(d, "STRING")),
      text(intern(d, "TEXT")),
      text_plain(intern(d, "text/plain")),
      text_plain_utf8(intern(d, "text/plain;charset=utf-8")),
      image_png(intern(d, "image/png")),
      clipboard_manager(intern(d, "CLIPBOARD_MANAGER")),
      save_targets(intern(d, "SAVE_TARGETS")),
      transfer_property(intern(d, "KORVALA_SELECTION")),
      stamp_property(intern(d, "KORVALA_TIMESTAMP")) {}

namespace {
std::string convert(const std::string& in, const char* to, const char* from) {
    gsize written = 0;
    gchar* out = g_convert_with_fallback(in.data(), static_cast<gssize>(in.size()), to, from, "?", nullptr,
                                         &written, nullptr);
    if (!out) return {};
    std::string result(out, written);
    g_free(out);
    return result;
}
}  // namespace

std::string latin1_to_utf8(const std::string& latin1) { return convert(latin1, "UTF-8", "ISO-8859-1"); }
std::string utf8_to_latin1(const std::string& utf8) { return convert(utf8, "ISO-8859-1", "UTF-8"); }

}  // namespace korvala::platform::x11
