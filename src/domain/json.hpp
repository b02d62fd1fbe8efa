#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/result.hpp"

namespace korvala::json {

// Records keep declaration order; generic objects (nlohmann::json) sort keys.
using Json = nlohmann::ordered_json;

// Keys that appeared more than once in one object, by the object's storage
// (stable for the life of the parsed value).
using DuplicateIndex = std::map<const Json::object_t*, std::vector<std::string>>;

struct Document {
    Json value;
    DuplicateIndex duplicates;
};

// Strict JSON: one value and nothing but white space after it; a byte-order
// mark is refused; a repeated key keeps its last value (and is recorded in
// `duplicates` for readers that must refuse it). Errors read like
// "EOF while parsing a value at line 1 column 0".
Result<Document> parse_document(std::string_view text);
Result<Json> parse(std::string_view text);

// For readers that follow the library's events themselves and must report
// as parse_document does: its nesting limit, the " at line L column C" of a
// position (after `consumed` bytes) and the short text of a syntax error.
inline constexpr int kMaxNestingDepth = 128;
std::string error_position(std::string_view text, std::size_t consumed);
std::string parse_error_text(std::string_view text, const nlohmann::json::parse_error& error);

// Writers never throw: invalid UTF-8 in texts is replaced with U+FFFD.
std::string dump_compact(const Json& value);
std::string dump_pretty(const Json& value);
std::string dump_compact(const nlohmann::json& value);
std::string dump_pretty(const nlohmann::json& value);

// dump_compact written into one buffer of the exact size, counted first:
// for request bodies of tens of megabytes, which growing by doubling would
// copy several times over.
std::string dump_compact_sized(const Json& value);

// The same members, sorted by key, as a generic object would hold them.
nlohmann::json to_sorted(const Json& value);
Json to_ordered(const nlohmann::json& value);

}  // namespace korvala::json
