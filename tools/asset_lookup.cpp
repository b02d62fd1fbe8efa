/*
 * Serves web assets embedded in the generated table. find looks a request path up,
 * Brotli-decompresses that entry's bytes into a buffer sized to its recorded length, and returns
 * them with its content type. paths lists the table's paths in table order, and
 * content_security_policy falls back to the base policy for unknown paths.
 */
#include <brotli/decode.h>

#include "asset_table.hpp"
#include "shell/assets.hpp"

namespace korvala::assets {
namespace {

// Linear scan; the first entry with an equal path wins, and nullptr means the path is not in the
// table.
const table::Entry* entry_for(std::string_view path) {
    for (std::size_t i = 0; i < table::kEntryCount; ++i) {
        if (path == table::kEntries[i].path) return &table::kEntries[i];
    }
    return nullptr;
}

}  // namespace

std::optional<Asset> find(std::string_view path) {
    const table::Entry* entry = entry_for(path);
    if (!entry) return std::nullopt;
    std::string body(entry->size, '\0');
    std::size_t decoded = body.size();
    const auto result = BrotliDecoderDecompress(entry->brotli_size, entry->brotli, &decoded,
                                                reinterpret_cast<std::uint8_t*>(body.data()));
    // Output shorter than the recorded size is rejected too, so a zero-padded body is never
    // returned.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) return std::nullopt;
    return Asset{entry->content_type, std::move(body)};
}

std::vector<std::string> paths() {
    std::vector<std::string> out;
    out.reserve(table::kEntryCount);
    for (std::size_t i = 0; i < table::kEntryCount; ++i) out.emplace_back(table::kEntries[i].path);
    return out;
}

std::string content_security_policy(std::string_view path) {
    const table::Entry* entry = entry_for(path);
    return entry ? entry->policy : table::kBasePolicy;
}

}  // namespace korvala::assets
