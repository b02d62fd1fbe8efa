#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 helpers for texts that arrive from the network.
namespace korvala::providers::text {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (its longest valid-looking prefix) becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The longest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view utf8, std::size_t max_bytes);

// The first `max_chars` characters (Unicode scalar values).
std::string_view cut_chars(std::string_view utf8, std::size_t max_chars);

// Joins the text pieces of a stream, read with lone surrogates kept
// (json::ParseOptions): each first half of a surrogate pair followed at once
// by a second half becomes the character they make, which a stream may split
// across two events. False, with the text left as it was, when a half stays
// alone: a piece that cannot be decoded.
bool join_surrogate_halves(std::string& text);

// The error detail of a text for which join_surrogate_halves failed.
std::string_view unpaired_surrogate_detail();

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

}  // namespace korvala::providers::text
