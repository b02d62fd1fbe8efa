// Any bytes through the JSON parser and every record reader, strict and not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/action.hpp"
#include "domain/connection.hpp"
#include "domain/records.hpp"

using namespace korvala;

// Reads `T` leniently, then strictly with the document's record of duplicate keys. Only a strict
// success is pretty-printed, which exercises the writer on values the strict reader accepts.
template <class T>
static void read_all(const json::Document& doc) {
    (void)json::read<T>(doc.value);
    auto strict = json::read<T>(doc.value, json::ReadContext{&doc.duplicates});
    if (strict) (void)json::to_pretty(*strict);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto doc = json::parse_document(text);
    // Input that is not JSON ends the run here; only parsed documents reach the dump and the
    // readers.
    if (!doc) return 0;
    (void)json::dump_compact(doc->value);
    read_all<domain::QuickPromptPreset>(*doc);
    read_all<domain::CapabilityRequirement>(*doc);
    read_all<domain::ActionDefinition>(*doc);
    read_all<domain::ConnectionDefinition>(*doc);
    read_all<std::vector<domain::ActionDefinition>>(*doc);
    return 0;
}
