/*
 * Parses strict JSON text into an insertion-ordered value and writes values back out.
 * parse_document may first rewrite the text with mark_lone_surrogates, then feeds it to the
 * library's event parser. DomBuilder assembles the value from those events: it finds members
 * through one KeyIndex per open object, records repeated keys, counts events against the stop
 * token and throws when nesting is too deep. Whatever is thrown is caught in parse_document and
 * turned into the short texts built by describe_parse_error and at. The writers swallow serializer
 * exceptions, and to_other copies a value between the ordered and the key-sorted object types.
 */
#include "domain/json.hpp"
#include "domain/json_keys.hpp"
#include "domain/json_parse.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace korvala::json {
namespace {

constexpr int kMaxDepth = kMaxNestingDepth;

// Thrown by DomBuilder::open when nesting goes past kMaxDepth; parse_document reports it at the
// end of the text.
struct DepthExceeded {
    std::size_t position;
};
// Thrown by DomBuilder::tick once the stop token is set; parse_document turns it into the error
// "stopped".
struct Stopped {};

// U+FDD0, a noncharacter: in a text rewritten by mark_lone_surrogates it
// stands in strings for what the reader would refuse, four hex digits after
// it telling what that was.
constexpr std::string_view kMark = "\xEF\xB7\x90";
// Written after kMark in place of a U+FDD0 that was already in a string, so unmark restores it as
// itself rather than as a surrogate.
constexpr std::string_view kMarkDigits = "FDD0";

// Value of one hex digit in either case, or -1 for any other character.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
int escaped_unit(std::string_view text, std::size_t at) {
    // Needs six bytes: the backslash, 'u' and four hex digits; a shorter tail or any non-hex digit
    // gives -1.
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        int digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// The text with each escape of a lone surrogate in a string replaced by kMark
// and the escape's four digits, and each U+FDD0 already in a string, escaped
// or not, by kMark and "FDD0"; none when there is nothing to replace.
std::optional<std::string> mark_lone_surrogates(std::string_view text) {
    std::string out;
    // End of the part of text already carried into out; it stays zero until the first replacement,
    // which is how the function tells that nothing was replaced.
    std::size_t copied = 0;
    // Copies the untouched text up to at, then the mark and its digits, and skips the length bytes
    // being replaced.
    auto replace = [&](std::size_t at, std::size_t length, std::string_view digits) {
        out.append(text.substr(copied, at - copied)).append(kMark).append(digits);
        copied = at + length;
    };
    bool in_string = false;
    // Whether i is inside a string is tracked by quote characters alone; escaped quotes never
    // reach that test because every escape is skipped as a whole below.
    for (std::size_t i = 0; i < text.size();) {
        char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            ++i;
        } else if (c == '"') {
            in_string = false;
            ++i;
        } else if (c == '\\') {
            int unit = escaped_unit(text, i);
            // Skipping both bytes keeps an escaped quote, as in \", from being taken as the end of
            // the string.
            if (unit < 0) {
                i += 2;  // any other escape; a broken one is the reader's to refuse
            } else if (unit >= 0xD800 && unit <= 0xDBFF && escaped_unit(text, i + 6) >= 0xDC00 &&
                       escaped_unit(text, i + 6) <= 0xDFFF) {
                i += 12;  // a whole pair
            } else if (unit >= 0xD800 && unit <= 0xDFFF) {
                replace(i, 6, text.substr(i + 2, 4));
                i += 6;
            } else if (unit == 0xFDD0) {
                // An escaped U+FDD0 would reach unmark as the mark itself and have the next four
                // characters read as digits, so it is marked with "FDD0" too.
                replace(i, 6, kMarkDigits);
                i += 6;
            } else {
                i += 6;
            }
        } else if (text.substr(i, kMark.size()) == kMark) {
            // A raw U+FDD0 in a string is likewise written as kMark plus "FDD0".
            replace(i, kMark.size(), kMarkDigits);
            i += kMark.size();
        } else {
            ++i;
        }
    }
    // Every replacement starts inside a string, at least one byte past the start, so any
    // replacement leaves copied above zero.
    if (copied == 0) return std::nullopt;
    out.append(text.substr(copied));
    return out;
}

// Undoes mark_lone_surrogates in one parsed string: a lone surrogate becomes
// its three-byte form.
void unmark(std::string& value) {
    // Strings without the mark are left as they are.
    std::size_t at = value.find(kMark);
    if (at == std::string::npos) return;
    std::string out(value, 0, at);
    while (at != std::string::npos) {
        std::size_t digits = at + kMark.size();
        int unit = 0;
        // Reads the four hex digits written after the mark; mark_lone_surrogates writes either the
        // escape's four digits or kMarkDigits.
        for (std::size_t i = digits; i < digits + 4 && i < value.size(); ++i) unit = unit * 16 + hex_digit(value[i]);
        if (unit == 0xFDD0) {
            out.append(kMark);
        } else {
            // Three-byte UTF-8 form of the unit: for 0xD800 the bytes are 0xED, 0xA0 and 0x80.
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
        // Copies what lies between these digits and the next mark, or the rest of the string when
        // none follows.
        std::size_t next = value.find(kMark, digits + 4);
        out.append(value, digits + 4, next == std::string::npos ? std::string::npos : next - (digits + 4));
        at = next;
    }
    value = std::move(out);
}

// Builds the value from the parser's events, records repeated keys and
// enforces the nesting limit. Each event costs the same whatever the size of
// the enclosing list (the library's filtering parser rescans the parent at
// the end of every object, which makes long lists of objects quadratic) and
// whatever the keys already in the enclosing object.
class DomBuilder final : public nlohmann::json_sax<Json> {
public:
    // marked says the text came from mark_lone_surrogates, so every string and key must pass
    // through unmark.
    DomBuilder(Document& doc, const ParseOptions& options, bool marked)
        : doc_(doc), options_(options), marked_(marked) {}

    bool null() override { return value(nullptr); }
    bool boolean(bool v) override { return value(v); }
    bool number_integer(number_integer_t v) override { return value(v); }
    bool number_unsigned(number_unsigned_t v) override { return value(v); }
    bool number_float(number_float_t v, const string_t&) override { return value(v); }
    bool string(string_t& v) override {
        if (marked_) unmark(v);
        return value(std::move(v));
    }
    bool binary(binary_t& v) override { return value(std::move(v)); }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    // Reserves the member through the frame's KeyIndex and leaves slot_ at it; the value event
    // that follows fills it through place.
    bool key(string_t& name) override {
        tick();
        if (marked_) unmark(name);
        Frame& frame = stack_.back();
        auto& members = frame.container->get_ref<Json::object_t&>();
        // For a repeated key slot_ points at the earlier member, so the later value overwrites it
        // and the member keeps its first position.
        auto [slot, existed] = frame.keys.member(members, name);
        // A repeated key keeps its last value.
        if (existed) frame.repeated.push_back(name);
        slot_ = slot;
        return true;
    }
    bool end_object() override {
        Frame& frame = stack_.back();
        // Repeated keys are recorded only when elements are kept; with on_element the objects are
        // popped and destroyed, so their addresses could not key the index.
        if (!frame.repeated.empty() && !options_.on_element)
            doc_.duplicates.emplace(&frame.container->get_ref<Json::object_t&>(), std::move(frame.repeated));
        return close();
    }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_array() override { return close(); }
    // Errors leave sax_parse through this handler: syntax errors keep their type so
    // describe_parse_error can read them, and anything else becomes a runtime_error that
    // parse_document reports with a generic text.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        if (const auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&e)) throw *syntax;
        throw std::runtime_error(e.what());  // a number out of range
    }

private:
    // One open container: its address, the keys repeated in it so far and the index of its
    // members. The address stays valid while the frame is open, because a parent gets no new
    // member or element until its open child closes.
    struct Frame {
        Json* container;
        std::vector<std::string> repeated;
        KeyIndex keys;
    };

    // A stop is noticed within a few thousand events.
    void tick() {
        // Counts values, keys and opened containers; the token is read on every 4096th of them.
        if (++events_ % 4096 == 0 && options_.stop.stop_requested()) throw Stopped{};
    }
    // Stores a value where it belongs: as the whole document at top level, appended to an open
    // list, or into the member reserved by the last key. Returns its address so open can push it
    // as a frame.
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
    // Hands a finished element of the top-level list over, when asked to.
    void finished() {
        // Only elements directly in a top-level list qualify; when the list itself closes the
        // stack is already empty, so it is kept.
        if (!options_.on_element || stack_.size() != 1 || !stack_.front().container->is_array()) return;
        auto& elements = stack_.front().container->get_ref<Json::array_t&>();
        // The callback may take the element's contents, since the element is removed right after.
        options_.on_element(elements.back());
        elements.pop_back();
    }
    template <class V>
    bool value(V&& v) {
        tick();
        place(Json(std::forward<V>(v)));
        finished();
        return true;
    }
    bool open(Json::value_t type) {
        tick();
        // With the limit at 128, the 129th nested opening bracket throws before anything is
        // pushed.
        if (stack_.size() >= static_cast<std::size_t>(kMaxDepth)) throw DepthExceeded{0};
        stack_.push_back(Frame{place(Json(type)), {}, {}});
        return true;
    }
    bool close() {
        stack_.pop_back();
        finished();
        return true;
    }

    Document& doc_;
    const ParseOptions& options_;
    bool marked_;
    std::vector<Frame> stack_;
    Json* slot_ = nullptr;
    std::size_t events_ = 0;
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

// The last non-white-space character before position, or '\0' when there is none; used to spot a
// comma just before a closing bracket.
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
    // e.byte counts from 1, so byte 5 is index 4; a zero is kept as index 0.
    std::size_t offending = e.byte == 0 ? 0 : e.byte - 1;  // index of the offending byte
    bool trailing = what.find("; expected end of input") != std::string::npos;
    // Input that ends early is reported at the end of the text, naming what was open; the later
    // checks win, so a string outranks a list and a list outranks an object.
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
    // The key and separator checks must come before the plain object check, whose text is
    // contained in both.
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
    // Any remaining message about a number; everything else falls to expected value.
    if (what.find("number") != std::string::npos) {
        return "invalid number" + at(text, offending + 1);
    }
    return "expected value" + at(text, offending + 1);
}

// Copies recursively between the ordered and the sorted value types; members are assigned through
// operator[], so the target decides their order and to_sorted's result has keys sorted. Unsigned
// is tested before integer because the library reports unsigned numbers as integers too; binary
// and discarded values become null.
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

// Invalid UTF-8 in strings is replaced with U+FFFD instead of throwing, non-ASCII is written as it
// is, and any other exception gives "null".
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
    // Bytes the serializer would have written.
    std::size_t count = 0;
};

}  // namespace

// Objects below kScanLimit members are scanned; at or above it a set of positions ordered by key
// is used. The set holds positions, not pointers, and its comparator reads keys through the object
// on every comparison, so growth of the member storage never invalidates it. The set is built on
// the first call at the limit and then extended by the members added since.
std::pair<Json*, bool> KeyIndex::member(Json::object_t& object, std::string& name) {
    auto nth = [&object](std::size_t i) -> auto& { return *(object.begin() + static_cast<std::ptrdiff_t>(i)); };
    if (object.size() < kScanLimit) {
        for (std::size_t i = 0; i < object.size(); ++i)
            if (nth(i).first == name) return {&nth(i).second, true};
    } else {
        // indexed_ still zero means there is no index yet, so the set is created with a comparator
        // bound to this object.
        if (indexed_ == 0) index_ = std::set<std::size_t, ByKey>(ByKey{&object});
        for (; indexed_ < object.size(); ++indexed_) index_.insert(indexed_);
        // Transparent lookup by string_view, without building a key.
        if (auto found = index_.find(std::string_view(name)); found != index_.end()) return {&nth(*found).second, true};
    }
    // A new member holds null until the caller stores its value; it enters index_ on the next
    // call.
    object.emplace_back(std::move(name), nullptr);
    return {&object.back().second, false};
}

std::string error_position(std::string_view text, std::size_t consumed) { return at(text, consumed); }

std::string parse_error_text(std::string_view text, const nlohmann::json::parse_error& error) {
    return describe_parse_error(text, error);
}

Result<Document> parse_document(std::string_view text, const ParseOptions& options) {
    // A leading UTF-8 byte-order mark is refused as if no value began at its first byte.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
        return fail("expected value" + at(text, 1));
    }
    std::optional<std::string> marked;
    // The text is rewritten only when something needs marking; otherwise the original is read and
    // no string goes through unmark.
    if (options.keep_lone_surrogates) marked = mark_lone_surrogates(text);
    std::string_view read = marked ? std::string_view(*marked) : text;
    Document doc;
    DomBuilder builder(doc, options, marked.has_value());
    try {
        // strict true requires nothing but white space after the value; the last argument leaves
        // comments refused.
        Json::sax_parse(read.begin(), read.end(), &builder, Json::input_format_t::json, true, false);
    } catch (const Stopped&) {
        return fail("stopped");
    } catch (const DepthExceeded&) {
        return fail("recursion limit exceeded" + at(read, read.size()));
    } catch (const nlohmann::json::parse_error& e) {
        return fail(describe_parse_error(read, e));
    } catch (const std::exception& e) {
        // Other library errors, such as a number out of range rethrown by parse_error, get this
        // generic text.
        return fail(std::string("expected value") + at(read, 1));
    }
    return doc;
}

Result<Json> parse(std::string_view text, const ParseOptions& options) {
    auto doc = parse_document(text, options);
    // Only the value is kept, so repeated keys go unreported here.
    if (!doc) return tl::unexpected(doc.error());
    return std::move(doc->value);
}

Result<Document> parse_document(std::string_view text) { return parse_document(text, ParseOptions{}); }
Result<Json> parse(std::string_view text) { return parse(text, ParseOptions{}); }

std::string dump_compact(const Json& value) { return dump_with(value, -1); }
std::string dump_pretty(const Json& value) { return dump_with(value, 2); }
std::string dump_compact(const nlohmann::json& value) { return dump_with(value, -1); }
std::string dump_pretty(const nlohmann::json& value) { return dump_with(value, 2); }

// Two passes with the same serializer settings: the first counts bytes, the second writes into a
// string reserved to exactly that count, so the string never has to grow.
std::string dump_compact_sized(const Json& value) {
    using Serializer = nlohmann::detail::serializer<Json>;
    constexpr auto replace = nlohmann::json::error_handler_t::replace;
    try {
        auto counter = std::make_shared<CharCounter>();
        // No pretty printing, no ASCII escaping and no indent, the same settings for both passes.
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
