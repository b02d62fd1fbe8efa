#pragma once

// Layout of the generated asset table, shared by embed_assets (which writes it)
// and the lookup functions compiled with it.

#include <cstddef>

namespace korvala::assets::table {

struct Entry {
    const char* path;  // request path, "/index.html"
    const char* content_type;
    const unsigned char* brotli;  // compressed content
    std::size_t brotli_size;
    std::size_t size;  // decompressed
    const char* policy;  // content security policy served with it
};

extern const Entry kEntries[];
extern const std::size_t kEntryCount;
// Served with paths outside the table.
extern const char* const kBasePolicy;

}  // namespace korvala::assets::table
