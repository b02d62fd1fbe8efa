#include "domain/json.hpp"
#include "domain/json_keys.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace korvala::json {
namespace {

constexpr int kMaxDepth = kMaxNestingDepth;

struct DepthExceeded {
    std::size_t position;
};

// Builds the value from the parser's events, records repeated keys and
// enforces the nesting limit. Each event costs the same whatever the size of
// the enclosing list (the library's filtering parser rescans the parent at
// the end of every object, which makes long lists of objects quadratic).
class DomBuilder final : public nlohmann::json_sax<Json> {
public:
    explicit DomBuilder(Document& doc) : doc_(doc) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override { return value(std::move(v)); }
    bool binary(binary_t& v) override { return value(std::move(v)); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool key(string_t& name) override {
        Frame& frame = stack_.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        auto [slot, existed] = frame.keys.member(members, name);
        // A repeated key keeps its last value.
        if (existed) frame.repeated.push_back(name);
        slot_ = slot;
        return true;
    }
    bool end_object() override {
        Frame& frame = stack_.back();
        if (!frame.repeated.empty())
            doc_.duplicates.emplace(&frame.container->get_ref<Json::object_t&>(), std::move(frame.repeated));
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&e)) throw *syntax;
        throw std::runtime_error(e.what());  // a number out of range
    }

private:
    struct Frame {
        Json* container;
        std::vector<std::string> repeated;
        KeyIndex keys;
    };

    Json* place(Json&& v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Json* container = stack_.back().container;
        if (container->is_array()) {
            container->get_ref<Json::array_t&>().push_back(std::move(v));
            return &container->get_ref<Json::array_t&>().back();
        }
        *slot_ = std::move(v);
        return slot_;
    }
    template <class V>
    bool value(V&& v) {
        place(Json(std::forward<V>(v)));
        return true;
    }
    bool open(Json::value_t type) {
        if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) throw DepthExceeded{0};
        stack_.push_back(Frame{place(Json(type)), {}, {}});
        return true;
    }

    Document& doc_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
};

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t consumed) {
    consumed = std::min(consumed, text.size());
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < consumed; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

std::string at(std::string_view text, std::size_t consumed) {
    auto [line, column] = line_column(text, consumed);
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

char last_significant_before(std::string_view text, std::size_t position) {
    while (position > 0) {
        char c = text[--position];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
    }
    return '\0';
}

// Turns the library's parse error into the short texts users of this program see.
std::string describe_parse_error(std::string_view text, const nlohmann::json::parse_error& e) {
    std::string what = e.what();
    std::size_t offending = e.byte == 0 ? 0 : e.byte - 1;  // index of the offending byte
    bool trailing = what.find("; expected end of input") != std::string::npos;
    if (!trailing && (what.find("unexpected end of input") != std::string::npos || offending >= text.size())) {
        std::string context = "a value";
        if (what.find("while parsing object") != std::string::npos) context = "an object";
        if (what.find("while parsing array") != std::string::npos) context = "a list";
        if (what.find("missing closing quote") != std::string::npos) context = "a string";
        return "EOF while parsing " + context + at(text, text.size());
    }
    if (trailing) {
        return "trailing characters" + at(text, offending + 1);
    }
    if ((what.find("unexpected ']'") != std::string::npos || what.find("unexpected '}'") != std::string::npos) &&
        last_significant_before(text, offending) == ',') {
        return "trailing comma" + at(text, offending + 1);
    }
    if (what.find("missing closing quote") != std::string::npos) {
        return "EOF while parsing a string" + at(text, text.size());
    }
    if (what.find("control character") != std::string::npos) {
        return "control character (\\u0000-\\u001F) found while parsing a string" + at(text, offending + 1);
    }
    if (what.find("ill-formed UTF-8") != std::string::npos || what.find("invalid string") != std::string::npos) {
        return "invalid unicode code point" + at(text, offending + 1);
    }
    if (what.find("while parsing object key") != std::string::npos) {
        return "key must be a string" + at(text, offending + 1);
    }
    if (what.find("while parsing object separator") != std::string::npos) {
        return "expected `:`" + at(text, offending + 1);
    }
    if (what.find("while parsing object") != std::string::npos) {
        return "expected `,` or `}`" + at(text, offending + 1);
    }
    if (what.find("while parsing array") != std::string::npos) {
        return "expected `,` or `]`" + at(text, offending + 1);
    }
    if (what.find("number") != std::string::npos) {
        return "invalid number" + at(text, offending + 1);
    }
    return "expected value" + at(text, offending + 1);
}

template <class Out>
void to_other(const auto& in, Out& out) {
    if (in.is_object()) {
        out = Out::object();
        for (auto it = in.begin(); it != in.end(); ++it) {
            Out child;
            to_other(it.value(), child);
            out[it.key()] = std::move(child);
        }
    } else if (in.is_array()) {
        out = Out::array();
        for (const auto& element : in) {
            Out child;
            to_other(element, child);
            out.push_back(std::move(child));
        }
    } else if (in.is_string()) {
        out = in.template get<std::string>();
    } else if (in.is_boolean()) {
        out = in.template get<bool>();
    } else if (in.is_number_unsigned()) {
        out = in.template get<std::uint64_t>();
    } else if (in.is_number_integer()) {
        out = in.template get<std::int64_t>();
    } else if (in.is_number_float()) {
        out = in.template get<double>();
    } else {
        out = nullptr;
    }
}

template <class J>
std::string dump_with(const J& value, int indent) {
    try {
        return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const std::exception&) {
        return "null";
    }
}

// Counts what a serializer writes, keeping nothing.
class CharCounter final : public nlohmann::detail::output_adapter_protocol<char> {
public:
    void write_character(char) override { ++count; }
    void write_characters(const char*, std::size_t length) override { count += length; }
    std::size_t count = 0;
};

}  // namespace

std::pair<Json*, bool> KeyIndex::member(Json::object_t& object, std::string& name) {
    auto nth = [&object](std::size_t i) -> auto& { return *(object.begin() + static_cast<std::ptrdiff_t>(i)); };
    if (object.size() <= kScanLimit) {
        for (std::size_t i = 0; i < object.size(); ++i)
            if (nth(i).first == name) return {&nth(i).second, true};
    } else if (auto found = index_.find(name); found != index_.end()) {
        return {&nth(found->second).second, true};
    }
    if (object.size() == kScanLimit)
        for (std::size_t i = 0; i < object.size(); ++i) index_.emplace(nth(i).first, i);
    if (object.size() >= kScanLimit) index_.emplace(name, object.size());
    object.emplace_back(std::move(name), nullptr);
    return {&object.back().second, false};
}

std::string error_position(std::string_view text, std::size_t consumed) { return at(text, consumed); }

std::string parse_error_text(std::string_view text, const nlohmann::json::parse_error& error) {
    return describe_parse_error(text, error);
}

Result<Document> parse_document(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return fail("expected value" + at(text, 1));
    }
    Document doc;
    DomBuilder builder(doc);
    try {
        Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const DepthExceeded&) {
        return fail("recursion limit exceeded" + at(text, text.size()));
    } catch (const nlohmann::json::parse_error& e) {
        return fail(describe_parse_error(text, e));
    } catch (const std::exception& e) {
        return fail(std::string("expected value") + at(text, 1));
    }
    return doc;
}

Result<Json> parse(std::string_view text) {
    auto doc = parse_document(text);
    if (!doc) return tl::unexpected(doc.error());
    return std::move(doc->value);
}

std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_compact(const nlohmann::json& value) { return dump_with(value, -1); }
std::string dump_pretty(const nlohmann::json& value) { return dump_with(value, 2); }

std::string dump_compact_sized(const Json& value) {
    using Serializer = nlohmann::detail::serializer<Json>;
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    try {
        auto counter = std::make_shared<CharCounter>();
        Serializer(counter, ' ', replace).dump(value, false, false, 0);
        std::string text;
        text.reserve(counter->count);
        Serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ', replace).dump(value, false, false, 0);
        return text;
    } catch (const std::exception&) {
        return "null";
    }
}

nlohmann::json to_sorted(const Json& value) {
    nlohmann::json out;
    to_other(value, out);
    return out;
}

Json to_ordered(const nlohmann::json& value) {
    Json out;
    to_other(value, out);
    return out;
}

}  // namespace korvala::json
