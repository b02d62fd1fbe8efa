// Any bytes through the readers of clipboard images written here: the JPEG
// scan walk and the GIF reader.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "domain/image_format.hpp"
#include "infrastructure/clipboard/gif_reader.hpp"

using namespace korvala;

namespace {

[[noreturn]] void wrong(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void walk_scans(std::string_view bytes) {
    constexpr std::size_t kLimit = 100;
    const auto scans = image_format::jpeg_scan_offsets(bytes, kLimit);
    if (scans.size() > kLimit + 1) wrong("the walk went on past the limit");
    for (std::size_t i = 0; i < scans.size(); ++i) {
        if (bytes.substr(scans[i], 2) != "\xFF\xDA") wrong("a scan offset that is no start-of-scan marker");
        if (i > 0 && scans[i] <= scans[i - 1]) wrong("scan offsets out of order");
    }
    // A smaller limit ends the same walk earlier.
    const auto fewer = image_format::jpeg_scan_offsets(bytes, 2);
    if (!std::equal(fewer.begin(), fewer.end(), scans.begin(), scans.begin() + std::min(fewer.size(), scans.size())))
        wrong("a smaller limit found other scans");
}

void read_gif(std::string_view bytes) {
    auto screen = clipboard::gif::screen_size(bytes);
    if (!screen) return;
    // At most 64 pixels a side: a smaller size samples the screen, and a
    // full-size read of a large screen would only cost memory.
    const std::uint32_t width = std::min<std::uint32_t>(screen->width, 64);
    const std::uint32_t height = std::min<std::uint32_t>(screen->height, 64);
    auto image = clipboard::gif::read_first_image(bytes, width, height);
    if (!image) return;
    if (image->width != width || image->height != height) wrong("an image of another size than asked for");
    if (image->pixels.size() != std::size_t{width} * height * 4) wrong("pixels that do not fill the image");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    walk_scans(bytes);
    read_gif(bytes);
    return 0;
}
