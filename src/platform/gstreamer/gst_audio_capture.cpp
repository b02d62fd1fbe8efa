#include "platform/gstreamer/gst_audio_capture.hpp"

#include <gst/app/gstappsink.h>
#include <gst/audio/gstaudiobasesrc.h>
#include <gst/gst.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

#include "domain/audio_level.hpp"

namespace korvala::platform::gstreamer {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartLimit = 3s;
constexpr auto kTeardownLimit = 2s;
constexpr auto kListLimit = 1s;
// About 2 s in the server's buffer: under load the default 200 ms loses audio.
constexpr gint64 kSourceBufferUs = 2'000'000;
constexpr int kProcessingRate = 48000;  // one of the few rates the voice processing takes
constexpr const char* kEchoProbe = "korvala-echo-probe";
// PulseAudio's own name for what the default output plays; PipeWire's pulse
// server takes it for the default input instead, the microphone itself.
constexpr const char* kDefaultMonitor = "@DEFAULT_MONITOR@";
constexpr auto kServerInfoLimit = 1s;
constexpr const char* kPulseProvider = "pulsedeviceprovider";

std::string error_text(GError* error) { return error && error->message ? error->message : "unknown error"; }

// What the pipeline's threads deliver to; closed before the pipeline goes,
// after which no handler runs.
struct Delivery {
    std::mutex mutex;
    CaptureHandlers handlers;
    bool open = true;
    bool ended = false;

    void samples(const std::int16_t* data, std::size_t count) {
        std::lock_guard lock(mutex);
        if (open && !ended && handlers.samples) handlers.samples(data, count);
    }
    void level(double value) {
        std::lock_guard lock(mutex);
        if (open && !ended && handlers.level) handlers.level(value);
    }
    void end(const std::string& reason) {
        std::lock_guard lock(mutex);
        if (!open || ended) return;
        ended = true;
        if (handlers.ended) handlers.ended(reason);
    }
    void close() {
        std::lock_guard lock(mutex);
        open = false;
        handlers = {};
    }
};

// The source's stream: connected once its format is settled (the server has
// then accepted the record stream), and the gaps it reports.
struct SourceWatch {
    std::atomic<bool> connected{false};
    GstClockTime last_end = GST_CLOCK_TIME_NONE;  // streaming thread only
};

GstPadProbeReturn on_source_pad(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto& watch = *static_cast<std::shared_ptr<SourceWatch>*>(data);
    if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_CAPS) watch->connected = true;
        return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = (info->type & GST_PAD_PROBE_TYPE_BUFFER) ? GST_PAD_PROBE_INFO_BUFFER(info) : nullptr;
    if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
    // The stream's first buffers are marked so too; only one after audio counts.
    if (GST_BUFFER_IS_DISCONT(buffer) && GST_CLOCK_TIME_IS_VALID(watch->last_end)) {
        const double at = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
        const double gap_ms = (static_cast<double>(GST_BUFFER_PTS(buffer)) - static_cast<double>(watch->last_end)) / GST_MSECOND;
        spdlog::warn("[capture] the sound server's stream has a gap (discontinuity) at {:.3f} s: {:.0f} ms", at, gap_ms);
    }
    watch->last_end = GST_BUFFER_DURATION_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer)
                                                           : GST_BUFFER_PTS(buffer);
    return GST_PAD_PROBE_OK;
}

GstFlowReturn on_new_sample(GstAppSink* sink, gpointer data) {
    auto& delivery = **static_cast<std::shared_ptr<Delivery>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const std::size_t count = map.size / 2;
        if (reinterpret_cast<std::uintptr_t>(map.data) % alignof(std::int16_t) == 0) {
            delivery.samples(reinterpret_cast<const std::int16_t*>(map.data), count);
        } else {
            std::vector<std::int16_t> copy(count);
            std::memcpy(copy.data(), map.data, count * 2);
            delivery.samples(copy.data(), count);
        }
        gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

std::optional<double> spectrum_level(const GstStructure* s) {
    const GValue* magnitudes = gst_structure_get_value(s, "magnitude");
    if (!magnitudes) return std::nullopt;
    std::vector<float> bands;
    if (GST_VALUE_HOLDS_LIST(magnitudes)) {
        for (guint i = 0; i < gst_value_list_get_size(magnitudes); ++i)
            bands.push_back(g_value_get_float(gst_value_list_get_value(magnitudes, i)));
    } else if (GST_VALUE_HOLDS_ARRAY(magnitudes)) {
        for (guint i = 0; i < gst_value_array_get_size(magnitudes); ++i)
            bands.push_back(g_value_get_float(gst_value_array_get_value(magnitudes, i)));
    } else {
        return std::nullopt;
    }
    return audio_level::from_spectrum(bands);
}

// One question to the server the capture records from, on a connection of
// its own: `ask` sends it once connected and its answer sets `done`. False
// when the server does not answer within `limit`.
bool ask_server(std::chrono::steady_clock::duration limit, const std::function<pa_operation*(pa_context*)>& ask,
                const bool& done) {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return false;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "korvala");
    pa_operation* operation = nullptr;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            const auto state = pa_context_get_state(context);
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            if (state == PA_CONTEXT_READY && !operation) {
                operation = ask(context);
                if (!operation) break;
            }
            // Each turn waits at most 20 ms, so the deadline holds.
            if (pa_mainloop_prepare(loop, 20'000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0)
                break;
        }
    }
    if (operation) {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return done;
}

// The monitor of the default output, by name ("<output>.monitor", which both
// servers know), asked of the server the capture records from; nothing when
// it does not answer within kServerInfoLimit.
std::optional<std::string> default_output_monitor() {
    struct Query {
        std::optional<std::string> sink;
        bool done = false;
    } query;
    ask_server(kServerInfoLimit, [&query](pa_context* context) {
        return pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (info && info->default_sink_name && *info->default_sink_name) q.sink = info->default_sink_name;
                q.done = true;
            },
            &query);
    }, query.done);
    if (!query.sink) return std::nullopt;
    return *query.sink + ".monitor";
}

// Whether the server has this input now (not as a list made earlier saw it);
// no when it does not answer within `limit`.
bool input_present(const std::string& id, std::chrono::steady_clock::duration limit) {
    struct Query {
        bool present = false;
        bool done = false;
    } query;
    ask_server(limit, [&](pa_context* context) {
        return pa_context_get_source_info_by_name(
            context, id.c_str(),
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                auto& q = *static_cast<Query*>(data);
                if (info) q.present = true;
                if (eol != 0) q.done = true;
            },
            &query);
    }, query.done);
    return query.present;
}

// The input watch's own connection to the server: it fails when the server
// goes, which the device provider does not notice (it keeps listing what the
// old server had, and reports nothing the new one does).
class ServerLink {
public:
    ServerLink() : loop_(pa_mainloop_new()) {}
    ~ServerLink() {
        drop();
        if (loop_) pa_mainloop_free(loop_);
    }
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Runs what is pending without waiting; while the server is away, tries
    // again every second. True while connected.
    bool poll() {
        if (!loop_) return false;
        if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) drop();
        if (!context_ && std::chrono::steady_clock::now() >= next_try_) {
            next_try_ = std::chrono::steady_clock::now() + 1s;
            context_ = pa_context_new(pa_mainloop_get_api(loop_), "korvala");
            if (context_ && pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) drop();
        }
        while (pa_mainloop_iterate(loop_, 0, nullptr) > 0) {
        }
        return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY;
    }

private:
    void drop() {
        if (!context_) return;
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    pa_mainloop* loop_;
    pa_context* context_ = nullptr;
    std::chrono::steady_clock::time_point next_try_{};
};

GstElement* make(const char* factory, const char* name = nullptr) { return gst_element_factory_make(factory, name); }

GstElement* audio_caps(int rate) {
    GstElement* filter = make("capsfilter");
    if (!filter) return nullptr;
    GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout", G_TYPE_STRING,
                                        "interleaved", "channels", G_TYPE_INT, 1, "rate", G_TYPE_INT, rate, nullptr);
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

// No dithering or noise shaping: digital silence stays exact zeros.
GstElement* plain_convert() {
    GstElement* convert = make("audioconvert");
    if (convert) g_object_set(convert, "dithering", 0, "noise-shaping", 0, nullptr);
    return convert;
}

GstElement* pulse_source(const char* name, const std::optional<std::string>& device, bool clock) {
    GstElement* src = make("pulsesrc", name);
    if (!src) return nullptr;
    g_object_set(src, "buffer-time", kSourceBufferUs, "provide-clock", clock ? TRUE : FALSE, nullptr);
    if (device) g_object_set(src, "device", device->c_str(), nullptr);
    return src;
}

// Adds the elements to the bin and links them in order; false when one is
// missing or a link fails (the bin then owns whatever was added).
bool chain(GstElement* bin, const std::vector<GstElement*>& elements) {
    for (auto* e : elements)
        if (!e) {
            for (auto* o : elements)
                if (o && !GST_OBJECT_PARENT(o)) gst_object_unref(gst_object_ref_sink(o));
            return false;
        }
    for (auto* e : elements) gst_bin_add(GST_BIN(bin), e);
    GstElement* previous = nullptr;
    for (auto* e : elements) {
        if (previous && !gst_element_link(previous, e)) return false;
        previous = e;
    }
    return true;
}

bool has_factory(const char* name) {
    GstElementFactory* factory = gst_element_factory_find(name);
    if (!factory) return false;
    gst_object_unref(factory);
    return true;
}

// Sets the pipeline to NULL (the server's stream closes) and drops it, waiting
// at most kTeardownLimit: a server that does not answer cannot hold up a stop
// or the program's end.
void tear_down(GstElement* pipeline) {
    if (!pipeline) return;
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    try {
        std::thread([pipeline, done] {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
            done->set_value();
        }).detach();
    } catch (const std::exception&) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        return;
    }
    if (finished.wait_for(kTeardownLimit) != std::future_status::ready)
        spdlog::warn("[capture] the pipeline did not stop within {} s; left to finish on its own", kTeardownLimit.count());
}

struct Running {
    GstElement* pipeline = nullptr;  // owned
    std::shared_ptr<Delivery> delivery;
    std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
    std::thread bus_thread;
};

// The bus of a running capture, on a thread of its own (never the GTK loop):
// errors end the capture, warnings are logged, the spectrum gives the level.
void watch_bus(GstElement* pipeline, std::shared_ptr<Delivery> delivery, std::shared_ptr<std::atomic<bool>> stopping) {
    GstBus* bus = gst_element_get_bus(pipeline);
    while (!*stopping) {
        GstMessage* message = gst_bus_timed_pop(bus, 100 * GST_MSECOND);
        if (!message) continue;
        switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ERROR: {
                GError* error = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_error(message, &error, &debug);
                const bool from_source = GST_IS_AUDIO_BASE_SRC(GST_MESSAGE_SRC(message));
                spdlog::error("[capture] {} failed: {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error_text(error));
                g_clear_error(&error);
                g_free(debug);
                // The record stream fails when the server goes away.
                delivery->end(from_source ? "server_gone" : "error");
                break;
            }
            case GST_MESSAGE_WARNING: {
                GError* error = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_warning(message, &error, &debug);
                spdlog::warn("[capture] {}: {}", GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), error_text(error));
                g_clear_error(&error);
                g_free(debug);
                break;
            }
            case GST_MESSAGE_EOS:
                delivery->end("error");
                break;
            case GST_MESSAGE_ELEMENT: {
                const GstStructure* s = gst_message_get_structure(message);
                if (s && gst_structure_has_name(s, "spectrum"))
                    if (auto level = spectrum_level(s)) delivery->level(*level);
                break;
            }
            default:
                break;
        }
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// The pulse server's inputs alone: the PipeWire provider would list every
// one again, so no device monitor (which starts every provider) is used.
// Shared with its watching thread, which may outlive the capture when a
// server that does not answer holds it up at the program's end.
class InputWatch {
public:
    // A server that does not answer can hold the provider's start up for
    // good: whoever waits longer than kListLimit gets no list.
    std::vector<AudioInput> list() {
        std::unique_lock lock(provider_mutex_, std::defer_lock);
        if (!lock.try_lock_for(kListLimit)) {
            spdlog::warn("[capture] the sound server's input list is not answering");
            return {};
        }
        return list_locked();
    }

    static void watch(const std::shared_ptr<InputWatch>& self, std::function<void()> changed) {
        {
            std::lock_guard lock(self->watch_mutex_);
            self->changed_ = std::move(changed);
            if (self->watching_ || self->ended_) return;
            self->watching_ = true;
        }
        try {
            auto done = std::make_shared<std::promise<void>>();
            self->watcher_done_ = done->get_future();
            std::thread([self, done] {
                self->watch_provider();
                done->set_value();
            }).detach();
        } catch (const std::exception&) {
            self->watching_ = false;  // the list is still read when asked for
        }
    }

    // Stops watching and the provider, each waited for a bounded time.
    void end() {
        {
            std::lock_guard lock(watch_mutex_);
            ended_ = true;
            changed_ = {};
        }
        watching_ = false;
        if (watcher_done_.valid() && watcher_done_.wait_for(kListLimit) != std::future_status::ready)
            spdlog::warn("[capture] the input watch did not end in time");
        std::unique_lock lock(provider_mutex_, std::defer_lock);
        if (!lock.try_lock_for(kListLimit)) return;
        if (provider_) {
            if (provider_started_) gst_device_provider_stop(provider_);
            gst_object_unref(provider_);
            provider_ = nullptr;
            provider_started_ = false;
        }
    }

private:
    bool ensure_provider() {
        if (provider_started_) return true;
        if (!provider_) provider_ = gst_device_provider_factory_get_by_name(kPulseProvider);
        if (!provider_) return false;
        provider_started_ = gst_device_provider_start(provider_);
        return provider_started_;
    }

    std::vector<AudioInput> list_locked() {
        std::vector<AudioInput> out;
        if (ended_ || !ensure_provider()) return out;
        std::set<std::string> seen;
        GList* devices = gst_device_provider_get_devices(provider_);
        for (GList* l = devices; l; l = l->next) {
            auto input = input_of(GST_DEVICE(l->data));
            if (input && seen.insert(input->id).second) out.push_back(std::move(*input));
        }
        g_list_free_full(devices, gst_object_unref);
        return out;
    }

    static std::optional<AudioInput> input_of(GstDevice* device) {
        if (!gst_device_has_classes(device, "Audio/Source")) return std::nullopt;
        bool monitor = false;
        if (GstStructure* props = gst_device_get_properties(device)) {
            const gchar* klass = gst_structure_get_string(props, "device.class");
            monitor = klass && std::string_view(klass) == "monitor";
            gst_structure_free(props);
        }
        gchar* name = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(device), "internal-name"))
            g_object_get(device, "internal-name", &name, nullptr);
        if (!name) return std::nullopt;
        std::string id = name;
        g_free(name);
        if (monitor || (id.size() > 8 && id.ends_with(".monitor"))) return std::nullopt;
        gchar* label = gst_device_get_display_name(device);
        AudioInput input{id, label ? label : id};
        g_free(label);
        return input;
    }

    // The server gone (the list is then empty) or back (a new server: its
    // inputs listed anew); true when the list may have changed. provider_mutex_ held.
    bool server_changed(bool up, bool seen_before) {
        if (up && !seen_before && provider_started_) return false;
        if (provider_started_) gst_device_provider_stop(provider_);
        provider_started_ = false;
        if (up) {
            if (seen_before) spdlog::info("[capture] the sound server is back; listing its inputs again");
            ensure_provider();
        } else {
            spdlog::warn("[capture] the sound server went away; no inputs until it is back");
        }
        return true;
    }

    // Plugging in and out, and the server going and coming back, on a thread
    // of its own; a server that is not there yet is asked again every few seconds.
    void watch_provider() {
        GstBus* bus = nullptr;
        ServerLink link;
        bool server_up = false;
        bool seen_up = false;
        auto next_try = std::chrono::steady_clock::now();
        while (watching_) {
            bool changed = false;
            if (const bool up = link.poll(); up != server_up) {
                std::lock_guard lock(provider_mutex_);
                if (!watching_) break;
                changed = server_changed(up, seen_up);
                server_up = up;
                seen_up = seen_up || up;
            }
            if (!bus && std::chrono::steady_clock::now() >= next_try) {
                std::lock_guard lock(provider_mutex_);
                if (!watching_) break;
                if (ensure_provider()) bus = gst_device_provider_get_bus(provider_);
                next_try = std::chrono::steady_clock::now() + 3s;
            }
            GstMessage* message = nullptr;
            if (bus) message = gst_bus_timed_pop(bus, 200 * GST_MSECOND);
            else std::this_thread::sleep_for(200ms);
            if (message && (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED ||
                            GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_REMOVED)) {
                GstDevice* device = nullptr;
                if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_DEVICE_ADDED) gst_message_parse_device_added(message, &device);
                else gst_message_parse_device_removed(message, &device);
                changed = changed || (device && input_of(device).has_value());
                if (device) gst_object_unref(device);
            }
            if (message) gst_message_unref(message);
            if (!changed) continue;
            std::function<void()> handler;
            {
                std::lock_guard lock(watch_mutex_);
                handler = changed_;
            }
            if (handler) handler();
        }
        if (bus) gst_object_unref(bus);
    }

    std::timed_mutex provider_mutex_;
    GstDeviceProvider* provider_ = nullptr;
    bool provider_started_ = false;
    std::mutex watch_mutex_;
    std::function<void()> changed_;
    std::atomic<bool> watching_{false};
    std::atomic<bool> ended_{false};
    std::future<void> watcher_done_;
};

class GstAudioCapture final : public AudioCapture {
public:
    // GStreamer's registry and the plugins a capture uses load at start-up,
    // on a thread of their own: the main thread never waits for them, and
    // the first dictation starts as fast as the later ones.
    GstAudioCapture() {
        try {
            preparing_ = std::thread([this] { prepare(); });
        } catch (const std::exception&) {
            prepare();
        }
    }

    ~GstAudioCapture() override {
        shutdown();
        if (preparing_.joinable()) preparing_.join();
    }

    std::vector<AudioInput> inputs() override { return prepared() ? inputs_->list() : std::vector<AudioInput>{}; }

    AudioProcessing available() override {
        const bool dsp = prepared() && has_factory("webrtcdsp");
        return {dsp, dsp, dsp && has_factory("webrtcechoprobe")};
    }

    // Does not wait for the preparation: the watch starts once it is done.
    void watch_inputs(std::function<void()> changed) override {
        {
            std::lock_guard lock(prepare_mutex_);
            if (!prepared_) {
                pending_watch_ = std::move(changed);
                return;
            }
        }
        if (ready_) InputWatch::watch(inputs_, std::move(changed));
    }

    Result<void> start(const CaptureRequest& request, CaptureHandlers handlers) override {
        stop();
        if (!prepared()) return fail(init_error_);
        // The questions asked of the server before the pipeline opens count too.
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        std::optional<std::string> device;
        if (request.device_id) {
            // An input the server does not have now (or no answer in time): the default input.
            const auto left = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), 0s);
            if (input_present(*request.device_id, std::min<std::chrono::steady_clock::duration>(kServerInfoLimit, left)))
                device = request.device_id;
            else
                spdlog::info("[capture] the chosen input {} is not there; recording from the default input",
                             *request.device_id);
        }
        auto available_now = available();
        AudioProcessing processing = request.processing;
        processing.auto_gain_control &= available_now.auto_gain_control;
        processing.noise_suppression &= available_now.noise_suppression;
        processing.echo_cancellation &= available_now.echo_cancellation;
        std::string played = kDefaultMonitor;
        if (processing.echo_cancellation) {
            if (auto monitor = default_output_monitor()) played = *monitor;
            else spdlog::warn("[capture] the sound server did not name its default output; the echo canceller hears {}", played);
        }

        GstElement* pipeline = gst_pipeline_new("korvala-capture");
        auto watch = std::make_shared<SourceWatch>();
        auto delivery = std::make_shared<Delivery>();
        delivery->handlers = std::move(handlers);
        if (auto built = build(pipeline, device, played, request.sample_rate, processing, watch, delivery); !built) {
            gst_object_unref(pipeline);
            spdlog::error("[capture] cannot build the pipeline: {}", built.error().message);
            return built;
        }

        auto opened = open(pipeline, *watch, deadline);
        if (!opened) {
            delivery->close();
            return opened;
        }
        Running running;
        running.pipeline = pipeline;
        running.delivery = delivery;
        try {
            running.bus_thread = std::thread(watch_bus, pipeline, delivery, running.stopping);
        } catch (const std::exception& e) {
            delivery->close();
            tear_down(pipeline);
            return fail(std::string("Cannot watch the capture: ") + e.what());
        }
        std::lock_guard lock(running_mutex_);
        running_ = std::move(running);
        return {};
    }

    void stop() override {
        std::optional<Running> running;
        {
            std::lock_guard lock(running_mutex_);
            running.swap(running_);
        }
        if (!running) return;
        running->delivery->close();
        *running->stopping = true;
        GstBus* bus = gst_element_get_bus(running->pipeline);
        gst_bus_post(bus, gst_message_new_application(nullptr, gst_structure_new_empty("korvala-stop")));
        gst_object_unref(bus);
        if (running->bus_thread.joinable()) running->bus_thread.join();
        tear_down(running->pipeline);
        spdlog::info("[capture] the input is released");
    }

    void shutdown() override {
        stop();
        inputs_->end();
    }

private:
    void prepare() {
        const auto begin = std::chrono::steady_clock::now();
        GError* error = nullptr;
        const bool ready = gst_init_check(nullptr, nullptr, &error);
        std::string init_error;
        if (!ready) {
            init_error = "GStreamer cannot start: " + error_text(error);
            spdlog::error("[capture] {}", init_error);
        }
        g_clear_error(&error);
        if (ready && !has_factory("pulsesrc")) spdlog::error("[capture] the pulsesrc element is missing: no speech capture");
        if (ready) {
            // Made once and dropped: their plugins stay loaded.
            for (const char* factory : {"pulsesrc", "audioconvert", "audioresample", "capsfilter", "tee", "queue",
                                        "appsink", "spectrum", "fakesink", "webrtcdsp", "webrtcechoprobe"})
                if (GstElement* element = make(factory)) gst_object_unref(gst_object_ref_sink(element));
            spdlog::info("[capture] GStreamer prepared in {} ms",
                         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin)
                             .count());
        }
        std::function<void()> watch;
        {
            std::lock_guard lock(prepare_mutex_);
            ready_ = ready;
            if (!ready) init_error_ = init_error;
            prepared_ = true;
            watch = std::move(pending_watch_);
        }
        prepared_changed_.notify_all();
        if (ready && watch) InputWatch::watch(inputs_, std::move(watch));
    }

    // Waits for the preparation; whether GStreamer works here.
    bool prepared() {
        std::unique_lock lock(prepare_mutex_);
        prepared_changed_.wait(lock, [this] { return prepared_; });
        return ready_;
    }

    Result<void> build(GstElement* pipeline, const std::optional<std::string>& device, const std::string& played,
                       std::uint32_t rate,
                       const AudioProcessing& processing, const std::shared_ptr<SourceWatch>& watch,
                       const std::shared_ptr<Delivery>& delivery) {
        GstElement* src = pulse_source("source", device, true);
        if (!src) return fail("the pulsesrc element is missing");
        GstElement* tee = make("tee");
        std::vector<GstElement*> main_chain{src, plain_convert(), make("audioresample"), audio_caps(kProcessingRate)};
        if (processing.any()) {
            GstElement* dsp = make("webrtcdsp", "voice-processing");
            if (dsp) {
                g_object_set(dsp, "gain-control", processing.auto_gain_control ? TRUE : FALSE, "noise-suppression",
                             processing.noise_suppression ? TRUE : FALSE, "echo-cancel",
                             processing.echo_cancellation ? TRUE : FALSE, "high-pass-filter", FALSE, "limiter", FALSE,
                             "voice-detection", FALSE, nullptr);
                if (processing.echo_cancellation) {
                    // Without delay-agnostic the canceller takes out nothing of what
                    // the output plays here; at the default level, only part of it.
                    g_object_set(dsp, "probe", kEchoProbe, "delay-agnostic", TRUE, nullptr);
                    gst_util_set_object_arg(G_OBJECT(dsp), "echo-suppression-level", "high");
                }
            }
            main_chain.push_back(dsp);
        }
        main_chain.push_back(make("audioresample"));
        main_chain.push_back(audio_caps(static_cast<int>(rate)));
        main_chain.push_back(tee);
        const bool ok = chain(pipeline, main_chain);
        if (!ok) return fail("cannot link the capture's elements");

        if (processing.echo_cancellation) {
            // What the default output plays, for the echo canceller to take out.
            GstElement* sink = make("fakesink");
            if (sink) g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
            if (!chain(pipeline, {pulse_source("played", played, false), plain_convert(),
                                  make("audioresample"), audio_caps(kProcessingRate), make("webrtcechoprobe", kEchoProbe),
                                  sink}))
                return fail("cannot link the echo probe");
        }

        GstElement* queue = make("queue");
        if (queue) g_object_set(queue, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time", guint64(10 * GST_SECOND), nullptr);
        GstElement* appsink = make("appsink", "samples");
        if (appsink) g_object_set(appsink, "sync", FALSE, "async", FALSE, "max-buffers", 0u, "drop", FALSE, nullptr);
        if (!chain(pipeline, {queue, appsink}) || !gst_element_link(tee, queue)) return fail("cannot link the sample sink");
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = on_new_sample;
        gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new std::shared_ptr<Delivery>(delivery),
                                   [](gpointer data) { delete static_cast<std::shared_ptr<Delivery>*>(data); });

        // The level: never allowed to hold up the samples.
        GstElement* level_queue = make("queue");
        if (level_queue)
            g_object_set(level_queue, "leaky", 2, "max-size-buffers", 0u, "max-size-bytes", 0u, "max-size-time",
                         guint64(200 * GST_MSECOND), nullptr);
        GstElement* spectrum = make("spectrum");
        if (spectrum)
            g_object_set(spectrum, "bands", guint(audio_level::kBands), "threshold", gint(audio_level::kThresholdDb),
                         "interval", guint64(50 * GST_MSECOND), "post-messages", TRUE, "message-magnitude", TRUE,
                         "message-phase", FALSE, nullptr);
        GstElement* level_sink = make("fakesink");
        if (level_sink) g_object_set(level_sink, "sync", FALSE, "async", FALSE, nullptr);
        if (!chain(pipeline, {level_queue, spectrum, level_sink}) || !gst_element_link(tee, level_queue))
            return fail("cannot link the level meter");

        GstPad* pad = gst_element_get_static_pad(src, "src");
        gst_pad_add_probe(pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          on_source_pad, new std::shared_ptr<SourceWatch>(watch),
                          [](gpointer data) { delete static_cast<std::shared_ptr<SourceWatch>*>(data); });
        gst_object_unref(pad);
        // On the microphone's own clock, not the system's.
        gst_pipeline_use_clock(GST_PIPELINE(pipeline), GST_AUDIO_BASE_SRC(src)->clock);
        return {};
    }

    // PLAYING, and the server has accepted the record stream; else an error
    // text, and the pipeline is gone. The state change runs on a thread of
    // its own: a server that does not answer can hold it up for good.
    Result<void> open(GstElement* pipeline, const SourceWatch& watch, std::chrono::steady_clock::time_point deadline) {
        struct Attempt {
            std::mutex mutex;
            bool done = false;
            bool abandoned = false;
            GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
        };
        auto attempt = std::make_shared<Attempt>();
        gst_object_ref(pipeline);
        try {
            std::thread([pipeline, attempt] {
                auto result = gst_element_set_state(pipeline, GST_STATE_PLAYING);
                bool abandoned = false;
                {
                    std::lock_guard lock(attempt->mutex);
                    attempt->done = true;
                    attempt->result = result;
                    abandoned = attempt->abandoned;
                }
                if (abandoned) gst_element_set_state(pipeline, GST_STATE_NULL);
                gst_object_unref(pipeline);
            }).detach();
        } catch (const std::exception& e) {
            gst_object_unref(pipeline);
            gst_object_unref(pipeline);
            return fail(std::string("Cannot start the capture: ") + e.what());
        }

        GstBus* bus = gst_element_get_bus(pipeline);
        std::optional<std::string> failure;
        bool connected = false;
        while (!failure && !connected) {
            if (GstMessage* message = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
                GError* error = nullptr;
                gst_message_parse_error(message, &error, nullptr);
                failure = "The microphone cannot be opened: " + error_text(error);
                g_clear_error(&error);
                gst_message_unref(message);
                break;
            }
            {
                std::lock_guard lock(attempt->mutex);
                if (attempt->done && attempt->result == GST_STATE_CHANGE_FAILURE)
                    failure = "The microphone cannot be opened";
                connected = attempt->done && watch.connected;
            }
            if (!connected && !failure && std::chrono::steady_clock::now() >= deadline)
                failure = "The sound server did not answer within 3 s";
        }
        gst_object_unref(bus);
        if (!failure) return {};
        spdlog::error("[capture] {}", *failure);
        bool pending = false;
        {
            std::lock_guard lock(attempt->mutex);
            pending = !attempt->done;
            attempt->abandoned = pending;
        }
        // A state change still waiting on the server ends the pipeline itself when it returns.
        if (pending) gst_object_unref(pipeline);
        else tear_down(pipeline);
        return fail(*failure);
    }

    std::mutex prepare_mutex_;
    std::condition_variable prepared_changed_;
    bool prepared_ = false;
    bool ready_ = false;
    std::string init_error_ = "GStreamer is not available";
    std::function<void()> pending_watch_;
    std::mutex running_mutex_;
    std::optional<Running> running_;
    std::shared_ptr<InputWatch> inputs_ = std::make_shared<InputWatch>();
    std::thread preparing_;
};

}  // namespace

std::shared_ptr<AudioCapture> make_audio_capture() { return std::make_shared<GstAudioCapture>(); }

}  // namespace korvala::platform::gstreamer
