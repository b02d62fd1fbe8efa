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

// Without leading and trailing ASCII white space.
std::string_view trim(std::string_view text);

}  // namespace korvala::providers::text
