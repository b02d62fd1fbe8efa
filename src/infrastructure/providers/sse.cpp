#include "infrastructure/providers/sse.hpp"

#include "infrastructure/providers/text.hpp"

namespace korvala::providers::sse {

std::string_view as_text(std::string_view line, std::string& scratch) {
    if (text::is_valid_utf8(line)) return line;
    scratch = text::lossy_utf8(line);
    return scratch;
}

}  // namespace korvala::providers::sse
