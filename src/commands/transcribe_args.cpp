#include "commands/transcribe_args.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "domain/json.hpp"
#include "domain/json_keys.hpp"
#include "domain/json_read.hpp"
#include "shell/command_args.hpp"

namespace korvala::commands::transcribe {
namespace {

const std::string kAudioKey = "audioData";
const std::string kRecordingKey = "recordingId";

bool is_ws(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

const char* skip_ws(const char* p, const char* end) {
    while (p < end && is_ws(*p)) ++p;
    return p;
}

// Room for the longest list a text of this length can hold: every value
// takes at least a digit and a separator. Pages never written cost nothing.
std::unique_ptr<std::uint8_t[]> room_for(std::size_t text_bytes) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(text_bytes / 2 + 1);
}

// The remaining arguments have been read; the recording's own place in
// `document` holds an empty list (or whatever was sent when it was no list).
Result<TranscribeArgs> finish(const std::string& command, json::Document document, AudioBytes audio,
                              const std::optional<std::string>& list_error) {
    shell::CallArgs call{command, std::move(document)};
    TranscribeArgs args;
    const auto& given = call.value();
    if (given.is_object() && !given.contains(kAudioKey) && given.contains(kRecordingKey)) {
        auto id = shell::arg<std::string>(call, kRecordingKey);
        if (!id) return tl::unexpected(id.error());
        args.recording_id = std::move(*id);
    } else {
        // Gives the wire's texts for a missing key and for a value that is no list.
        auto list = shell::arg<std::vector<std::uint8_t>>(call, kAudioKey);
        if (!list) return tl::unexpected(list.error());
        if (list_error) return fail(shell::invalid_args(kAudioKey, command, *list_error));
        args.audio_data = std::move(audio);
    }
    auto target = shell::arg<std::string>(call, "target");
    if (!target) return tl::unexpected(target.error());
    args.target = std::move(*target);
    auto language = shell::arg<std::string>(call, "language");
    if (!language) return tl::unexpected(language.error());
    args.language = std::move(*language);
    auto output_language = shell::arg<std::string>(call, "outputLanguage");
    if (!output_language) return tl::unexpected(output_language.error());
    args.output_language = std::move(*output_language);
    return args;
}

// ----- the direct scan -----

// "12,7,255," one value per step with no branch on the digits: four bytes
// are taken at once and the value's length found from them. Stops before
// the first value that is not 1 to 3 digits (no leading zero, at most 255)
// followed directly by a comma. Each value is written at `out`, which never
// passes the text still to be read, so `out` may point into the same text.
char* run_of_plain_values(char* p, const char* end, std::uint8_t*& out) {
    if constexpr (std::endian::native != std::endian::little) return p;
    static constexpr std::uint32_t kKeep[4] = {0, 0xFF, 0xFFFF, 0xFFFFFF};
    static constexpr std::uint32_t kAlign[4] = {0, 16, 8, 0};
    std::uint8_t* o = out;
    while (end - p >= 5) {
        std::uint32_t word;
        std::memcpy(&word, p, 4);
        // A digit's high nibble is 3 and its low nibble at most 9. A carry
        // between bytes can only come from a byte that is no digit itself,
        // so the first byte found this way is right.
        const std::uint32_t not_digit =
            ((word & 0xF0F0F0F0u) ^ 0x30303030u) | (((word + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
        const unsigned length = not_digit ? static_cast<unsigned>(std::countr_zero(not_digit)) / 8 : 4;
        const unsigned kept = length > 3 ? 3 : length;
        const std::uint32_t digits = word ^ 0x30303030u;
        const std::uint32_t aligned = (digits & kKeep[kept]) << kAlign[kept];  // as three digits, zeros in front
        const std::uint32_t value = (aligned & 0xFF) * 100 + ((aligned >> 8) & 0xFF) * 10 + ((aligned >> 16) & 0xFF);
        const unsigned bad = static_cast<unsigned>(length - 1 > 2) |
                             (static_cast<unsigned>(length > 1) & static_cast<unsigned>((digits & 0xFF) == 0)) |
                             static_cast<unsigned>(value > 255) | static_cast<unsigned>(p[length] != ',');
        if (bad) break;
        *o++ = static_cast<std::uint8_t>(value);
        p += length + 1;
    }
    out = o;
    return p;
}

// The value at `p`, 1 to 3 digits without a leading zero and at most 255.
std::optional<std::uint8_t> plain_value(const char*& p, const char* end) {
    const char* start = p;
    unsigned value = 0;
    while (p < end && p - start < 4 && *p >= '0' && *p <= '9') value = value * 10 + static_cast<unsigned>(*p++ - '0');
    const auto length = p - start;
    if (length == 0 || length > 3 || value > 255 || (length > 1 && *start == '0')) return std::nullopt;
    return static_cast<std::uint8_t>(value);
}

// Writes `count` decoded values back as the text they were read from (each
// followed by a comma, the last by `last`), ending just before `region_end`.
// Back to front, so that no value is overwritten before it is read.
void restore_text(std::uint8_t* values, std::size_t count, char* region_end, char last) {
    char* at = region_end;
    for (std::size_t i = count; i-- > 0;) {
        unsigned value = values[i];
        *--at = i + 1 == count ? last : ',';
        do {
            *--at = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value);
    }
}

// A compact list ("[12,0,255]") at `list`, decoded over its own text from
// list + 1 on: the position after its ']' and the number of values. When the
// list is anything else its text is left (or put back) as it was.
std::optional<std::pair<char*, std::size_t>> decode_in_place(char* list, const char* end) {
    auto* values = reinterpret_cast<std::uint8_t*>(list + 1);
    char* p = list + 1;
    if (p < end && *p == ']') return std::pair{p + 1, std::size_t{0}};
    std::uint8_t* out = values;
    p = run_of_plain_values(p, end, out);
    const auto count = static_cast<std::size_t>(out - values);
    // The run stopped at the last value, or at something it does not take.
    const char* last = p;
    auto value = plain_value(last, end);
    if (!value || last == end || *last != ']') {
        restore_text(values, count, p, ',');
        return std::nullopt;
    }
    *out = *value;
    return std::pair{const_cast<char*>(last) + 1, count + 1};
}

std::optional<const char*> skip_string(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        if (*p == '\\') {
            if (end - p < 2) return std::nullopt;
            ++p;
        } else if (*p == '"') {
            return p + 1;
        }
    }
    return std::nullopt;
}

// Past one value, followed only as far as needed to find its end; the JSON
// reader checks it afterwards.
std::optional<const char*> skip_value(const char* p, const char* end) {
    if (p == end) return std::nullopt;
    if (*p == '"') return skip_string(p, end);
    if (*p == '{' || *p == '[') {
        std::size_t depth = 0;
        while (p < end) {
            if (*p == '"') {
                auto after = skip_string(p, end);
                if (!after) return std::nullopt;
                p = *after;
                continue;
            }
            const char c = *p++;
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return p;
        }
        return std::nullopt;
    }
    const char* start = p;
    while (p < end && !is_ws(*p) && *p != ',' && *p != '}' && *p != ']') ++p;
    if (p == start) return std::nullopt;
    return p;
}

// An object whose one "audioData" member (its key written without escapes)
// is a compact list of plainly written byte values: the list is decoded over
// its own text, the rest goes to the JSON reader with an empty list in its
// place. Any other text, one with a syntax error included, is left as it
// came and gets none: the exact reader then answers with the right texts
// and positions.
std::optional<Result<TranscribeArgs>> read_compact(const std::string& command, std::string& text) {
    char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = skip_ws(begin, end);
    if (p == end || *p != '{') return std::nullopt;
    p = skip_ws(p + 1, end);

    char* list = nullptr;
    char* list_end = nullptr;
    std::size_t count = 0;
    auto give_up = [&]() -> std::optional<Result<TranscribeArgs>> {
        if (list && count > 0) restore_text(reinterpret_cast<std::uint8_t*>(list + 1), count, list_end, ']');
        return std::nullopt;
    };
    for (;;) {
        if (p == end || *p != '"') return give_up();
        const char* key_begin = p + 1;
        const char* key_end = key_begin;
        while (key_end < end && *key_end != '"' && *key_end != '\\') ++key_end;
        if (key_end == end || *key_end != '"') return give_up();
        const std::string_view key(key_begin, static_cast<std::size_t>(key_end - key_begin));
        p = skip_ws(key_end + 1, end);
        if (p == end || *p != ':') return give_up();
        p = skip_ws(p + 1, end);

        if (key == kAudioKey) {
            if (list || p == end || *p != '[') return give_up();
            char* at = begin + (p - begin);
            auto decoded = decode_in_place(at, end);
            if (!decoded) return give_up();
            list = at;
            list_end = decoded->first;
            count = decoded->second;
            p = list_end;
        } else {
            auto after = skip_value(p, end);
            if (!after) return give_up();
            p = *after;
        }

        p = skip_ws(p, end);
        if (p == end) return give_up();
        if (*p == '}') break;
        if (*p != ',') return give_up();
        p = skip_ws(p + 1, end);
    }
    if (!list || skip_ws(p + 1, end) != end) return give_up();

    std::string rest;
    rest.reserve(text.size() - static_cast<std::size_t>(list_end - list) + 2);
    rest.append(text, 0, static_cast<std::size_t>(list - begin))
        .append("[]")
        .append(list_end, static_cast<std::size_t>(end - list_end));
    auto document = json::parse_document(rest);
    if (!document) return give_up();
    const auto offset = static_cast<std::size_t>(list + 1 - begin);
    return finish(command, std::move(*document), AudioBytes(std::move(text), offset, count), std::nullopt);
}

// ----- the exact reader -----

// Builds the tree of everything but the recording's list, whose elements
// become bytes as they come; reports as parse_document and the element
// reader would for the same text.
class ExactReader final : public nlohmann::json_sax<json::Json> {
public:
    explicit ExactReader(std::string_view text) : text_(text), room_(room_for(text.size())), out_(room_.get()) {}

    bool null() override { return scalar(json::Json(nullptr)); }
    bool boolean(bool value) override { return scalar(json::Json(value)); }
    bool number_integer(number_integer_t value) override { return scalar(json::Json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return scalar(json::Json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return scalar(json::Json(value)); }
    bool string(string_t& value) override { return scalar(json::Json(value)); }
    bool binary(binary_t&) override { return true; }  // JSON text has none

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& key) override {
        if (in_list_) return true;  // a key of an object inside the list
        recording_next_ = stack_.size() == 1 && key == kAudioKey;
        Open& object = stack_.back();
        member_ = object.keys.member(object.container->get_ref<json::Json::object_t&>(), key).first;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        if (const auto* parse = dynamic_cast<const nlohmann::json::parse_error*>(&error))
            failure_ = json::parse_error_text(text_, *parse);
        else
            failure_ = "expected value" + json::error_position(text_, 1);
        return false;
    }

    const std::optional<std::string>& failure() const { return failure_; }
    const std::optional<std::string>& list_error() const { return list_error_; }
    json::Document take_document() { return json::Document{std::move(root_), {}}; }
    AudioBytes take_audio() {
        if (!recording_is_list_) return {};
        // Measured before the buffer is moved out: argument order is unspecified.
        const auto size = static_cast<std::size_t>(out_ - room_.get());
        return AudioBytes(std::move(room_), size);
    }

private:
    bool open(bool object) {
        if (depth_ >= json::kMaxNestingDepth) {
            failure_ = "recursion limit exceeded" + json::error_position(text_, text_.size());
            return false;
        }
        ++depth_;
        const bool recording = std::exchange(recording_next_, false);
        if (in_list_) {
            if (nested_ == 0) element(object ? json::Json::object() : json::Json::array());
            ++nested_;
            return true;
        }
        if (recording && !object) {
            place(json::Json::array());
            in_list_ = true;
            recording_is_list_ = true;
            out_ = room_.get();
            list_error_.reset();
            return true;
        }
        if (recording) recording_is_list_ = false;
        stack_.push_back(Open{place(object ? json::Json::object() : json::Json::array()), {}});
        return true;
    }

    bool close() {
        --depth_;
        if (in_list_) {
            if (nested_ > 0)
                --nested_;
            else
                in_list_ = false;
            return true;
        }
        stack_.pop_back();
        return true;
    }

    bool scalar(json::Json value) {
        const bool recording = std::exchange(recording_next_, false);
        if (in_list_) {
            if (nested_ == 0) element(value);
            return true;
        }
        if (recording) recording_is_list_ = false;
        place(std::move(value));
        return true;
    }

    // Only the first bad element counts, as for a list read from a tree.
    void element(const json::Json& value) {
        if (list_error_) return;
        std::uint8_t byte = 0;
        if (auto error = json::Codec<std::uint8_t>::read(value, byte, json::ReadContext{}))
            list_error_ = std::move(*error);
        else
            *out_++ = byte;
    }

    json::Json* place(json::Json value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json::Json& parent = *stack_.back().container;
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    std::string_view text_;
    json::Json root_;
    struct Open {
        json::Json* container;
        json::KeyIndex keys;  // for an object
    };
    std::vector<Open> stack_;         // the open containers of the tree
    json::Json* member_ = nullptr;    // where the next value of an object goes
    int depth_ = 0;                   // open containers, the list's own included
    bool recording_next_ = false;     // the next value is the top-level "audioData"
    bool recording_is_list_ = false;
    bool in_list_ = false;
    int nested_ = 0;  // containers open inside the list
    std::unique_ptr<std::uint8_t[]> room_;
    std::uint8_t* out_;
    std::optional<std::string> list_error_;
    std::optional<std::string> failure_;
};

}  // namespace

Result<TranscribeArgs> read_args_exact(const std::string& command, std::string_view text) {
    auto invalid = [&](const std::string& detail) {
        return fail("invalid args for command `" + command + "`: " + detail);
    };
    // The JSON library would skip a byte-order mark; the wire refuses it.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return invalid("expected value" + json::error_position(text, 1));

    ExactReader reader(text);
    bool complete = false;
    try {
        complete =
            json::Json::sax_parse(text.begin(), text.end(), &reader, json::Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        return invalid("expected value" + json::error_position(text, 1));
    }
    if (!complete || reader.failure())
        return invalid(reader.failure().value_or("expected value" + json::error_position(text, 1)));
    auto list_error = reader.list_error();
    auto audio = reader.take_audio();
    return finish(command, reader.take_document(), std::move(audio), list_error);
}

Result<TranscribeArgs> read_args(const std::string& command, std::string text) {
    if (auto compact = read_compact(command, text)) return std::move(*compact);
    return read_args_exact(command, text);
}

}  // namespace korvala::commands::transcribe
