#include "infrastructure/clipboard/image_codec.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "domain/image_format.hpp"

namespace korvala::clipboard {
namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;

std::string take_message(GError* error, const char* fallback) {
    std::string message = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return message;
}

ClipboardImage to_rgba(GdkPixbuf* pixbuf) {
    PixbufPtr with_alpha(gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0));
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(with_alpha.get()));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(with_alpha.get()));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(with_alpha.get()));
    const guchar* data = gdk_pixbuf_read_pixels(with_alpha.get());
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.reserve(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y)
        image.pixels.append(reinterpret_cast<const char*>(data + y * stride), row);
    return image;
}

// A pixbuf over a copy of the pixels (GdkPixbuf keeps its own reference).
PixbufPtr to_pixbuf(const ClipboardImage& image) {
    GBytes* bytes = g_bytes_new(image.pixels.data(), static_cast<gsize>(image.width) * 4 * image.height);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                                  static_cast<int>(image.height), static_cast<int>(image.width) * 4);
    g_bytes_unref(bytes);
    return PixbufPtr(pixbuf);
}

Result<void> check(const ClipboardImage& image) {
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX)
        return fail("image dimensions are not supported");
    if (!image.holds_all_pixels()) return fail("too few pixel bytes for the image size");
    return {};
}

bool too_many_pixels(int width, int height) {
    return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) >
           kMaxImagePixels;
}

std::string too_large_message(int width, int height) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than " +
           std::to_string(kMaxImagePixels / (1024 * 1024)) + " megapixels";
}

// The header's size, told before any pixel memory is taken; 0x0 makes the
// format's reader give up instead of allocating.
struct SizeCheck {
    bool refused = false;
    int width = 0;
    int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    if (!too_many_pixels(width, height)) return;
    *check = {true, width, height};
    gdk_pixbuf_loader_set_size(loader, 0, 0);
}

constexpr std::size_t kFeedBytes = 16 * 1024;

}  // namespace

Result<ClipboardImage> decode_image(const std::string& bytes, std::stop_token stop) {
    // The loader for the announced format only: a loader chosen from the
    // bytes would also take vector and container formats whose decoding
    // costs minutes and gigabytes below any pixel limit.
    auto format = image_format::of_bytes(bytes);
    if (!format) return fail("unsupported image format");
    GError* error = nullptr;
    LoaderPtr loader(gdk_pixbuf_loader_new_with_type(image_format::decoder_name(*format), &error));
    if (!loader) return fail(take_message(error, "no decoder for the image format"));
    SizeCheck size;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
    // The format's own complaint about the 0x0 size is not the reason.
    auto failed = [&](GError* error, const char* fallback) {
        if (!size.refused) return fail(take_message(error, fallback));
        if (error) g_error_free(error);
        return fail(too_large_message(size.width, size.height));
    };
    // Fed in small pieces so that a stop request is seen between them.
    for (std::size_t offset = 0; offset < bytes.size(); offset += kFeedBytes) {
        if (stop.stop_requested()) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return fail("image decoding was interrupted");
        }
        const std::size_t n = std::min(kFeedBytes, bytes.size() - offset);
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + offset), n,
                                     &error)) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return failed(error, "unrecognised image data");
        }
        if (size.refused) break;
    }
    if (!gdk_pixbuf_loader_close(loader.get(), &error) || size.refused) return failed(error, "truncated image data");
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return fail("unrecognised image data");
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (too_many_pixels(width, height)) return fail(too_large_message(width, height));
    return to_rgba(pixbuf);
}

Result<std::string> encode_png(const ClipboardImage& image) {
    if (auto fits = check(image); !fits) return tl::unexpected(fits.error());
    PixbufPtr pixbuf = to_pixbuf(image);
    if (!pixbuf) return fail("cannot hold the image");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, "png", &error, nullptr))
        return fail(take_message(error, "PNG encoding failed"));
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

Result<ClipboardImage> thumbnail(const ClipboardImage& image, std::uint32_t max_width, std::uint32_t max_height) {
    if (auto fits = check(image); !fits) return tl::unexpected(fits.error());
    if (image.width <= max_width && image.height <= max_height) return image;
    double ratio = std::min(static_cast<double>(max_width) / image.width, static_cast<double>(max_height) / image.height);
    auto scaled = [&](std::uint32_t side) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * ratio)));
    };
    PixbufPtr source = to_pixbuf(image);
    PixbufPtr small(gdk_pixbuf_scale_simple(source.get(), static_cast<int>(scaled(image.width)),
                                            static_cast<int>(scaled(image.height)), GDK_INTERP_BILINEAR));
    if (!small) return fail("cannot scale the image");
    return to_rgba(small.get());
}

std::string base64(std::string_view bytes) {
    // Encoded straight into the text: a recording's base64 is tens of megabytes.
    std::string text((bytes.size() / 3 + 1) * 4 + 4, '\0');
    gint state = 0;
    gint save = 0;
    auto* out = reinterpret_cast<gchar*>(text.data());
    gsize written = g_base64_encode_step(reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), FALSE, out,
                                         &state, &save);
    written += g_base64_encode_close(FALSE, out + written, &state, &save);
    text.resize(written);
    return text;
}

}  // namespace korvala::clipboard
