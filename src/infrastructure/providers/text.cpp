#include "infrastructure/providers/text.hpp"

namespace korvala::providers::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid sequence at `i`, or 0 with `consumed` set to the bytes
// that form the invalid sequence's maximal prefix.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& consumed) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char b0 = byte(i);
    if (b0 < 0x80) return 1;
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        consumed = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k <= need; ++k) {
        if (i + k >= s.size()) break;
        unsigned char b = byte(i + k);
        unsigned char low = k == 1 ? lo : 0x80;
        unsigned char high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
    }
    if (k == need + 1) return need + 1;
    consumed = k;
    return 0;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        // Runs of ASCII are the common case.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t consumed = 0;
        std::size_t len = sequence_at(bytes, i, consumed);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed = 0;
        std::size_t len = sequence_at(bytes, i, consumed);
        if (len > 0) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append(kReplacement);
            i += consumed;
        }
    }
    return out;
}

std::string_view cut_bytes(std::string_view utf8, std::size_t max_bytes) {
    if (utf8.size() <= max_bytes) return utf8;
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
    return utf8.substr(0, end);
}

std::string_view cut_chars(std::string_view utf8, std::size_t max_chars) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
        if (chars == max_chars) return utf8.substr(0, i);
        ++chars;
    }
    return utf8;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view ws = " \t\n\r\f\v";
    auto begin = text.find_first_not_of(ws);
    if (begin == std::string_view::npos) return {};
    auto end = text.find_last_not_of(ws);
    return text.substr(begin, end - begin + 1);
}

namespace {

// The UTF-16 code unit of a surrogate's three-byte form at `at`, or 0.
unsigned surrogate_at(std::string_view text, std::size_t at) {
    if (at + 3 > text.size()) return 0;
    auto b0 = static_cast<unsigned char>(text[at]);
    auto b1 = static_cast<unsigned char>(text[at + 1]);
    auto b2 = static_cast<unsigned char>(text[at + 2]);
    if (b0 != 0xED || b1 < 0xA0 || b1 > 0xBF || (b2 & 0xC0) != 0x80) return 0;
    return 0xD000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
}

}  // namespace

bool join_surrogate_halves(std::string& text) {
    std::size_t at = text.find('\xED');
    if (at == std::string::npos) return true;
    std::string out;
    std::size_t copied = 0;
    for (; at != std::string::npos; at = text.find('\xED', at)) {
        unsigned unit = surrogate_at(text, at);
        if (unit == 0) {
            ++at;  // an ordinary character from U+D000 to U+D7FF
            continue;
        }
        unsigned low = surrogate_at(text, at + 3);
        if (unit > 0xDBFF || low < 0xDC00) return false;
        unsigned code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        out.append(text, copied, at - copied);
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
        at += 6;
        copied = at;
    }
    if (copied == 0) return true;
    out.append(text, copied, std::string::npos);
    text = std::move(out);
    return true;
}

std::string_view unpaired_surrogate_detail() {
    return "the stream sent half of a character (an unpaired UTF-16 surrogate)";
}

}  // namespace korvala::providers::text
