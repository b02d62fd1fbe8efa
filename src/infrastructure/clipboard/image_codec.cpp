/*
 * Decodes clipboard image bytes into 8-bit RGBA, fits images to a box, and encodes them as PNG and
 * base64, using gdk-pixbuf and GLib. decode_image and decode_image_within go through decode(),
 * which detects the format and takes one of DecodeSlots' four places. It then hands a DecodeJob to
 * a detached thread and waits until a result arrives or a stop is requested. On that thread GIFs
 * go to gif::read_first_image. Other formats go to a gdk-pixbuf loader for that format only, whose
 * size-prepared callback refuses images over kMaxImagePixels and asks for box-sized decoding.
 * encode_png and thumbnail wrap an image's own bytes in a pixbuf without copying.
 */
#include "infrastructure/clipboard/image_codec.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "domain/image_format.hpp"
#include "infrastructure/clipboard/gif_reader.hpp"

namespace korvala::clipboard {
namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, Unref>;
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, Unref>;

// Takes ownership of error and frees it; a missing error or message yields fallback.
std::string take_message(GError* error, const char* fallback) {
    std::string message = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return message;
}

constexpr const char* kInterrupted = "image decoding was interrupted";
constexpr int kRowsBetweenStopChecks = 256;

// Straight into the image's own bytes: a copy with alpha first would
// double a large image's peak.
Result<ClipboardImage> to_rgba(GdkPixbuf* pixbuf, const std::stop_token& stop) {
    // Accepts only 8 bits per sample with 3 or 4 channels. Rows are read at the pixbuf's stride,
    // which may include padding, and written packed at width*4; RGB rows get alpha 0xFF. The stop
    // request is checked every 256 rows, starting at row 0.
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return fail("unsupported pixel layout");
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    if (channels != (alpha ? 4 : 3)) return fail("unsupported pixel layout");
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    const std::size_t row = static_cast<std::size_t>(image.width) * 4;
    image.pixels.resize(row * image.height);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        if (y % kRowsBetweenStopChecks == 0 && stop.stop_requested()) return fail(kInterrupted);
        const guchar* from = data + y * stride;
        char* to = image.pixels.data() + y * row;
        if (alpha) {
            std::memcpy(to, from, row);
            continue;
        }
        for (std::uint32_t x = 0; x < image.width; ++x, from += 3, to += 4) {
            to[0] = static_cast<char>(from[0]);
            to[1] = static_cast<char>(from[1]);
            to[2] = static_cast<char>(from[2]);
            to[3] = static_cast<char>(0xFF);
        }
    }
    return image;
}

// A pixbuf over the image's own pixels, which must outlive it.
PixbufPtr to_pixbuf(const ClipboardImage& image) {
    // No destroy function is given, so the pixbuf never frees the bytes. encode_png and thumbnail
    // run check() first, so width*4 fits an int.
    auto* pixels = reinterpret_cast<guchar*>(const_cast<char*>(image.pixels.data()));
    return PixbufPtr(gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                              static_cast<int>(image.height), static_cast<int>(image.width) * 4,
                                              nullptr, nullptr));
}

Result<void> check(const ClipboardImage& image) {
    // width is limited to INT32_MAX/4 because to_pixbuf passes a rowstride of width*4 as an int.
    if (image.width == 0 || image.height == 0 || image.width > INT32_MAX / 4 || image.height > INT32_MAX)
        return fail("image dimensions are not supported");
    if (!image.holds_all_pixels()) return fail("too few pixel bytes for the image size");
    return {};
}

bool too_many_pixels(int width, int height) {
    // Negative sides count as zero, and the product is taken in 64 bits so that 65535x65535 cannot
    // overflow.
    return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0)) >
           kMaxImagePixels;
}

std::string too_large_message(int width, int height) {
    return "image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels is larger than " +
           std::to_string(kMaxImagePixels / (1024 * 1024)) + " megapixels";
}

// The size that fits within the box, aspect kept; the size itself when it
// fits already.
Box fitted(std::uint32_t width, std::uint32_t height, Box box) {
    // For example, 1920x1080 in a 120x80 box takes the smaller ratio 0.0625, giving 120x68 after
    // rounding; a side that would round to 0 becomes 1.
    if (width <= box.width && height <= box.height) return {width, height};
    double ratio = std::min(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
    auto scaled = [&](std::uint32_t side) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(side * ratio)));
    };
    return {scaled(width), scaled(height)};
}

// The header's size, told before any pixel memory is taken: too large is
// refused (0x0 makes the format's reader give up instead of allocating);
// larger than the box is asked for at the box's size, which JPEG's reader
// decodes at.
struct SizeCheck {
    std::optional<Box> within;
    // Set when the header claims more than kMaxImagePixels; width and height keep that claim for
    // the message.
    bool refused = false;
    int width = 0;
    int height = 0;
};

void on_size_prepared(GdkPixbufLoader* loader, gint width, gint height, gpointer data) {
    auto* check = static_cast<SizeCheck*>(data);
    if (too_many_pixels(width, height)) {
        check->refused = true;
        check->width = width;
        check->height = height;
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    // Non-positive sizes, or no box, leave the loader's own size.
    if (!check->within || width <= 0 || height <= 0) return;
    Box size = fitted(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), *check->within);
    if (size.width != static_cast<std::uint32_t>(width) || size.height != static_cast<std::uint32_t>(height))
        gdk_pixbuf_loader_set_size(loader, static_cast<int>(size.width), static_cast<int>(size.height));
}

// Piece size for feeding the loader; smaller pieces mean the stop request is checked more often.
constexpr std::size_t kFeedBytes = 16 * 1024;

Result<ClipboardImage> decode_with_loader(const std::string& bytes, image_format::Format format,
                                          const std::vector<std::size_t>& scans, std::optional<Box> within,
                                          const std::stop_token& stop) {
    // The loader for the announced format only: a loader chosen from the
    // bytes would also take vector and container formats whose decoding
    // costs minutes and gigabytes below any pixel limit.
    GError* error = nullptr;
    LoaderPtr loader(gdk_pixbuf_loader_new_with_type(image_format::decoder_name(format), &error));
    if (!loader) return fail(take_message(error, "no decoder for the image format"));
    SizeCheck size;
    size.within = within;
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &size);
    // The format's own complaint about the 0x0 size is not the reason.
    auto failed = [&](GError* error, const char* fallback) {
        // A refused size reports the header's claimed size instead of the loader's error, which is
        // freed.
        if (!size.refused) return fail(take_message(error, fallback));
        if (error) g_error_free(error);
        return fail(too_large_message(size.width, size.height));
    };
    // Fed in small pieces, and a JPEG a scan at a time (each scan may cost a
    // pass over the whole image), so that a stop request is seen between them.
    auto next_scan = scans.begin();
    for (std::size_t offset = 0; offset < bytes.size();) {
        if (stop.stop_requested()) {
            // Closed with its error ignored, since the interruption is what gets reported.
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return fail(kInterrupted);
        }
        // A piece ends at 16 KiB or at the next scan offset past its start, whichever comes first.
        // With scans at 5000 and 40000, the pieces run 0–5000, 5000–21384, 21384–37768 and
        // 37768–40000.
        std::size_t end = std::min(bytes.size(), offset + kFeedBytes);
        while (next_scan != scans.end() && *next_scan <= offset) ++next_scan;
        if (next_scan != scans.end()) end = std::min(end, *next_scan);
        if (!gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + offset),
                                     end - offset, &error)) {
            gdk_pixbuf_loader_close(loader.get(), nullptr);
            return failed(error, "unrecognised image data");
        }
        // Nothing more is fed once the header has been refused.
        if (size.refused) break;
        offset = end;
    }
    // Closing can fail for a refused image too; failed reports it as too large either way.
    if (!gdk_pixbuf_loader_close(loader.get(), &error) || size.refused) return failed(error, "truncated image data");
    if (stop.stop_requested()) return fail(kInterrupted);
    // The pixbuf belongs to the loader, which is still alive while to_rgba copies it out.
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!pixbuf) return fail("unrecognised image data");
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    // The decoded size is checked again, apart from the callback.
    if (too_many_pixels(width, height)) return fail(too_large_message(width, height));
    return to_rgba(pixbuf, stop);
}

Result<ClipboardImage> decode_gif(const std::string& bytes, std::optional<Box> within, const std::stop_token& stop) {
    // GIFs bypass gdk-pixbuf. The header's screen size is checked and fitted to the box if one is
    // given, and read_first_image decodes straight at that size. Sides are at most 65535, so the
    // int casts hold.
    auto screen = gif::screen_size(bytes);
    if (!screen) return fail("truncated image data");
    if (too_many_pixels(static_cast<int>(screen->width), static_cast<int>(screen->height)))
        return fail(too_large_message(static_cast<int>(screen->width), static_cast<int>(screen->height)));
    Box size{screen->width, screen->height};
    if (within) size = fitted(screen->width, screen->height, *within);
    return gif::read_first_image(bytes, size.width, size.height, stop);
}

// Decodes run on a thread of their own that the caller stops waiting for
// at a stop request: some readers take a whole file in one uninterruptible
// step. Few run at once, so that abandoned ones cannot pile up.
class DecodeSlots {
public:
    static DecodeSlots& instance() {
        static auto* slots = new DecodeSlots;  // never destroyed: decodes may outlive main()
        return *slots;
    }
    bool acquire(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        // Waits for a free place; returns false when the stop comes first, leaving running_
        // unchanged.
        if (!freed_.wait(lock, stop, [this] { return running_ < kMaxRunning; })) return false;
        ++running_;
        return true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        freed_.notify_all();
    }

private:
    static constexpr int kMaxRunning = 4;
    std::mutex mutex_;
    std::condition_variable_any freed_;
    int running_ = 0;
};

// Shared by the waiting caller and the worker, so an abandoned job stays alive until the worker
// ends; result is written and read under mutex.
struct DecodeJob {
    std::string bytes;
    std::vector<std::size_t> scans;
    std::optional<Box> within;
    std::stop_token stop;
    std::mutex mutex;
    std::condition_variable_any done;
    std::optional<Result<ClipboardImage>> result;
};

void run_job(const std::shared_ptr<DecodeJob>& job) {
    Result<ClipboardImage> result = fail("image decoding failed");
    try {
        // decode() has already rejected unknown formats, so format holds a value here.
        auto format = image_format::of_bytes(job->bytes);
        result = *format == image_format::Format::Gif
                     ? decode_gif(job->bytes, job->within, job->stop)
                     : decode_with_loader(job->bytes, *format, job->scans, job->within, job->stop);
    } catch (const std::exception& e) {
        // Exceptions become failures, so a result is always published and the slot is always
        // released.
        result = fail(e.what());
    }
    {
        std::lock_guard lock(job->mutex);
        job->result = std::move(result);
    }
    job->done.notify_all();
    // The slot is held until the result is published, so at most four workers run at once,
    // abandoned ones included.
    DecodeSlots::instance().release();
}

Result<ClipboardImage> decode(std::string bytes, std::optional<Box> within, std::stop_token stop) {
    auto format = image_format::of_bytes(bytes);
    if (!format) return fail("unsupported image format");
    std::vector<std::size_t> scans;
    if (*format == image_format::Format::Jpeg) {
        scans = image_format::jpeg_scan_offsets(bytes, kMaxJpegScans);
        // A JPEG with more than kMaxJpegScans offsets is refused before any decoding starts.
        if (scans.size() > kMaxJpegScans)
            return fail("JPEG image of more than " + std::to_string(kMaxJpegScans) + " scans");
    }
    if (within && (within->width == 0 || within->height == 0)) return fail("image dimensions are not supported");
    auto job = std::make_shared<DecodeJob>();
    job->bytes = std::move(bytes);
    job->scans = std::move(scans);
    job->within = within;
    job->stop = stop;
    // The slot is taken before the thread starts. run_job gives it back, or the catch below does
    // when spawning throws.
    if (!DecodeSlots::instance().acquire(stop)) return fail(kInterrupted);
    try {
        std::thread([job] {
            pthread_setname_np(pthread_self(), "image-decode");
            run_job(job);
        }).detach();
    } catch (const std::system_error&) {
        DecodeSlots::instance().release();
        return fail("cannot start the image decoder");
    }
    std::unique_lock lock(job->mutex);
    // On a stop the caller returns at once; the worker finishes on its own, and its result is
    // dropped with the last reference to the job.
    if (!job->done.wait(lock, stop, [&job] { return job->result.has_value(); })) return fail(kInterrupted);
    return std::move(*job->result);
}

}  // namespace

Result<ClipboardImage> decode_image(std::string bytes, std::stop_token stop) {
    return decode(std::move(bytes), std::nullopt, std::move(stop));
}

Result<ClipboardImage> decode_image_within(std::string bytes, Box box, std::stop_token stop) {
    auto image = decode(std::move(bytes), box, stop);
    // If the decoder returned more than the box, thumbnail scales the image down to fit.
    if (!image || (image->width <= box.width && image->height <= box.height)) return image;
    return thumbnail(*image, box.width, box.height, std::move(stop));
}

Result<std::string> encode_png(const ClipboardImage& image, std::stop_token stop) {
    // The image is checked before a pixbuf is built over its bytes.
    if (auto fits = check(image); !fits) return tl::unexpected(fits.error());
    if (stop.stop_requested()) return fail("PNG encoding was interrupted");
    PixbufPtr pixbuf = to_pixbuf(image);
    if (!pixbuf) return fail("cannot hold the image");
    // Carries the stop token to the callback along with the growing PNG.
    struct Output {
        std::string png;
        std::stop_token stop;
    } output{std::string(), stop};
    // The encoder hands its output over a piece at a time; refusing a piece
    // ends it.
    auto append = [](const gchar* bytes, gsize size, GError** error, gpointer data) -> gboolean {
        auto* out = static_cast<Output*>(data);
        if (out->stop.stop_requested()) {
            g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CANCELLED, "PNG encoding was interrupted");
            return FALSE;
        }
        out->png.append(bytes, size);
        return TRUE;
    };
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_callback(pixbuf.get(), append, &output, "png", &error, nullptr))
        return fail(take_message(error, "PNG encoding failed"));
    return std::move(output.png);
}

Result<ClipboardImage> thumbnail(const ClipboardImage& image, std::uint32_t max_width, std::uint32_t max_height,
                                 std::stop_token stop) {
    // An image that already fits is returned as a copy. Otherwise it is scaled bilinearly to the
    // fitted size and copied back into RGBA.
    if (auto fits = check(image); !fits) return tl::unexpected(fits.error());
    if (image.width <= max_width && image.height <= max_height) return image;
    if (stop.stop_requested()) return fail("scaling was interrupted");
    Box size = fitted(image.width, image.height, {max_width, max_height});
    // Borrows image's pixels, which outlive it within this call.
    PixbufPtr source = to_pixbuf(image);
    PixbufPtr small(gdk_pixbuf_scale_simple(source.get(), static_cast<int>(size.width),
                                            static_cast<int>(size.height), GDK_INTERP_BILINEAR));
    if (!small) return fail("cannot scale the image");
    return to_rgba(small.get(), stop);
}

std::string base64(std::string_view bytes) {
    // Encoded straight into the text: a recording's base64 is tens of megabytes.
    std::string text((bytes.size() / 3 + 1) * 4 + 4, '\0');
    // state and save carry a partial three-byte group from the step to the close. The buffer
    // leaves room beyond four bytes per three input bytes: for 3 input bytes it is 12 long and is
    // cut to the 4 written.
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
