/*
 * Maps JSON values to typed C++ values and back through Codec specialisations for primitives,
 * timestamps, vectors, optionals, string-keyed maps, text enums and records. Every read returns an
 * empty ReadError on success or the text of the first failure, and changes its output only once
 * the whole value has been read. Records are described by a RecordSchema of Member entries, made
 * with required, defaulted and optional, and the record Codec walks that schema in object or
 * positional-array form. One ReadContext is passed down every nested read, so a duplicate index
 * from parse_document can refuse repeated keys at any depth.
 */
#pragma once

// Typed reading and writing of records over JSON values. A record declares its
// members once (RecordTraits<T>::schema()); reading then follows one set of
// rules everywhere: object or positional-array form, unknown keys skipped,
// defaults for missing members, and one error text for the first failure.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "domain/json.hpp"
#include "domain/result.hpp"

namespace korvala::json {

using ReadError = std::optional<std::string>;

// Passed by const reference into every nested Codec read, so one context reaches records at any
// depth; a default-constructed context, which read uses when none is given, turns the duplicate
// check off.
struct ReadContext {
    // When set, a known member repeated in one object is refused with
    // "duplicate field `key`".
    const DuplicateIndex* duplicates = nullptr;
};

// ----- error texts -----
std::string describe_found(const Json& value);
// The expected-text argument is the phrase each codec passes in, such as "a string", "f64", an
// integer name like "u8", or a record's short_name.
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& names);
std::string format_float(double value);

// ----- traits to specialise -----
template <class T>
struct Codec;  // static ReadError read(const Json&, T&, const ReadContext&); static Json write(const T&);

// names[i] must be the text of the enumerator whose underlying value is i: to_text indexes the
// array with the value and from_text returns the index it finds, so the enumerators must run from
// 0 with no gaps.
template <class E>
struct EnumTraits;  // static constexpr std::array<std::string_view, N> names; values 0..N-1 in order

template <class T>
struct RecordTraits;  // static const RecordSchema<T>& schema();

template <class E>
concept TextEnum = std::is_enum_v<E> && requires {
    EnumTraits<E>::names;
};

template <class T>
concept Record = requires {
    RecordTraits<T>::schema();
};

// ----- primitives -----
template <>
struct Codec<std::string> {
    static ReadError read(const Json& v, std::string& out, const ReadContext&) {
        if (!v.is_string()) return invalid_type(v, "a string");
        out = v.get_ref<const std::string&>();
        return std::nullopt;
    }
    static Json write(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
    static ReadError read(const Json& v, bool& out, const ReadContext&) {
        if (!v.is_boolean()) return invalid_type(v, "a boolean");
        out = v.get<bool>();
        return std::nullopt;
    }
    static Json write(bool v) { return v; }
};

// Gives the expected text for integer errors; an integral type matched by none of the branches
// above, for instance char, is named "u64".
template <class I>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else if constexpr (std::is_same_v<I, std::int64_t>)
        return "i64";
    else if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else
        return "u64";
}

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct Codec<I> {
    // Three cases by JSON number kind. An unsigned number is checked only against I's maximum, a
    // signed one against I's whole range, and anything else, 1.0 or 1.5 included, is a type error.
    // Examples: 300 as std::uint8_t fails because 300 > 255, giving invalid_value with "u8"; -1 as
    // std::uint32_t fails the s < 0 test; -129 as std::int8_t is below -128.
    static ReadError read(const Json& v, I& out, const ReadContext&) {
        if (v.is_number_unsigned()) {
            auto u = v.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                return invalid_value(v, integer_name<I>());
            out = static_cast<I>(u);
            return std::nullopt;
        }
        if (v.is_number_integer()) {
            auto s = v.get<std::int64_t>();
            // A Json made from a signed type holds even a positive value as a signed integer, so
            // the upper bound is checked in this branch as well.
            if constexpr (std::is_unsigned_v<I>) {
                if (s < 0) return invalid_value(v, integer_name<I>());
                if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                    return invalid_value(v, integer_name<I>());
            } else {
                if (s < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                    s > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                    return invalid_value(v, integer_name<I>());
            }
            out = static_cast<I>(s);
            return std::nullopt;
        }
        return invalid_type(v, integer_name<I>());
    }
    static Json write(I v) { return v; }
};

template <>
struct Codec<double> {
    static ReadError read(const Json& v, double& out, const ReadContext&) {
        if (!v.is_number()) return invalid_type(v, "f64");
        out = v.get<double>();
        return std::nullopt;
    }
    static Json write(double v) { return v; }
};

template <>
struct Codec<float> {
    static ReadError read(const Json& v, float& out, const ReadContext&) {
        if (!v.is_number()) return invalid_type(v, "f32");
        out = static_cast<float>(v.get<double>());
        return std::nullopt;
    }
    static Json write(float v) { return static_cast<double>(v); }
};

// A JSON value taken as it is.
template <>
struct Codec<Json> {
    static ReadError read(const Json& v, Json& out, const ReadContext&) {
        out = v;
        return std::nullopt;
    }
    static Json write(const Json& v) { return v; }
};

// ----- date and time (UTC, nanoseconds) -----
// An instant of the years 0000 to 9999. A 64-bit count of nanoseconds reaches
// only from 1677 to 2262, so the whole seconds and the fraction are kept apart.
struct Timestamp {
    std::chrono::sys_seconds seconds{};
    std::int32_t nanos = 0;  // 0 to 999,999,999

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
    // Orders by whole seconds, then by the fraction: {10 s, 500,000,000 ns} sorts after {10 s,
    // 200,000,000 ns} and before {11 s, 0 ns}. This matches time order only while nanos stays
    // within 0 to 999,999,999.
    friend std::strong_ordering operator<=>(const Timestamp& a, const Timestamp& b) {
        if (auto c = a.seconds.time_since_epoch().count() <=> b.seconds.time_since_epoch().count(); c != 0) return c;
        return a.nanos <=> b.nanos;
    }
};
std::ostream& operator<<(std::ostream& out, const Timestamp& t);  // its RFC 3339 text

Timestamp to_timestamp(std::chrono::system_clock::time_point t);
Timestamp now();
// RFC 3339 with any offset, converted to UTC; the error is one of the date
// reader's messages ("premature end of input", ...). A time whose UTC year
// falls outside 0000 to 9999 is "input is out of range".
Result<Timestamp> parse_rfc3339(std::string_view text);
// "2024-05-01T10:00:00Z", with 3, 6 or 9 fraction digits only when needed.
std::string format_rfc3339(Timestamp t);
// Six fraction digits always, for log lines.
std::string format_rfc3339_micros(std::chrono::system_clock::time_point t);

template <>
struct Codec<Timestamp> {
    // Only a string is tried as a date; the parser's error text becomes the ReadError as it is,
    // with nothing added to name the field.
    static ReadError read(const Json& v, Timestamp& out, const ReadContext&) {
        if (!v.is_string()) return invalid_type(v, "an RFC 3339 formatted date and time string");
        auto parsed = parse_rfc3339(v.get_ref<const std::string&>());
        if (!parsed) return parsed.error().message;
        out = *parsed;
        return std::nullopt;
    }
    static Json write(const Timestamp& v) { return format_rfc3339(v); }
};

// ----- containers -----
template <class T>
struct Codec<std::vector<T>> {
    // Reads each element into a fresh T{} and appends it; out is replaced only after every element
    // has read, so a failure leaves out as it was. The first failing element's error is returned
    // without its index.
    static ReadError read(const Json& v, std::vector<T>& out, const ReadContext& ctx) {
        if (!v.is_array()) return invalid_type(v, "a sequence");
        std::vector<T> result;
        result.reserve(v.size());
        for (const auto& element : v) {
            T item{};
            if (auto err = Codec<T>::read(element, item, ctx)) return err;
            result.push_back(std::move(item));
        }
        out = std::move(result);
        return std::nullopt;
    }
    static Json write(const std::vector<T>& v) {
        Json arr = Json::array();
        for (const auto& item : v) arr.push_back(Codec<T>::write(item));
        return arr;
    }
};

template <class T>
struct Codec<std::optional<T>> {
    // JSON null clears out; any other value must read as T, and out changes only if it does. A key
    // that is absent altogether never reaches here: the record member decides what that means.
    static ReadError read(const Json& v, std::optional<T>& out, const ReadContext& ctx) {
        if (v.is_null()) {
            out.reset();
            return std::nullopt;
        }
        T inner{};
        if (auto err = Codec<T>::read(v, inner, ctx)) return err;
        out = std::move(inner);
        return std::nullopt;
    }
    // An empty optional writes null here; the optional() member builder instead leaves its key
    // out.
    static Json write(const std::optional<T>& v) { return v ? Codec<T>::write(*v) : Json(nullptr); }
};

template <class T>
struct Codec<std::map<std::string, T>> {
    // Each value is read with the same context under its key; out is replaced only once all values
    // have read, and the first failing value's error is returned without its key.
    static ReadError read(const Json& v, std::map<std::string, T>& out, const ReadContext& ctx) {
        if (!v.is_object()) return invalid_type(v, "a map");
        std::map<std::string, T> result;
        for (auto it = v.begin(); it != v.end(); ++it) {
            T item{};
            if (auto err = Codec<T>::read(it.value(), item, ctx)) return err;
            result[it.key()] = std::move(item);
        }
        out = std::move(result);
        return std::nullopt;
    }
    static Json write(const std::map<std::string, T>& v) {
        Json obj = Json::object();
        for (const auto& [k, item] : v) obj[k] = Codec<T>::write(item);
        return obj;
    }
};

// ----- enumerations written as text (or a one-key map with null) -----
template <TextEnum E>
std::vector<std::string_view> enum_names() {
    return {EnumTraits<E>::names.begin(), EnumTraits<E>::names.end()};
}

template <TextEnum E>
std::string_view to_text(E value) {
    // The underlying value is the index: Capability::Vision, value 2, gives "vision".
    return EnumTraits<E>::names[static_cast<std::size_t>(value)];
}

template <TextEnum E>
std::optional<E> from_text(std::string_view text) {
    // Linear scan with exact comparison, so matching is case-sensitive: "LLM" finds nothing while
    // "llm" gives the enumerator at index 1.
    const auto& names = EnumTraits<E>::names;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

template <TextEnum E>
struct Codec<E> {
    // Accepts two shapes: the bare text, e.g. "llm", or an object whose only key is that text and
    // whose value is null, e.g. {"llm": null}. Writing always uses the bare text.
    static ReadError read(const Json& v, E& out, const ReadContext&) {
        if (v.is_string()) {
            const auto& text = v.get_ref<const std::string&>();
            auto value = from_text<E>(text);
            if (!value) return unknown_variant(text, enum_names<E>());
            out = *value;
            return std::nullopt;
        }
        if (v.is_object()) {
            if (v.size() != 1) return invalid_value(v, "map with a single key");
            auto it = v.begin();
            auto value = from_text<E>(it.key());
            if (!value) return unknown_variant(it.key(), enum_names<E>());
            // The key is checked before the value, so an unknown key with a non-null value reports
            // the unknown variant.
            if (!it.value().is_null()) return invalid_type(it.value(), "unit");
            out = *value;
            return std::nullopt;
        }
        return invalid_type(v, "string or map");
    }
    static Json write(E v) { return std::string(to_text(v)); }
};

// ----- records -----
template <class T>
struct Member {
    std::string_view key;
    bool required = false;
    std::function<ReadError(const Json&, T&, const ReadContext&)> read;
    // The record codec calls this unguarded for every non-required member left unread, so it must
    // be set whenever required is false.
    std::function<void(T&)> fill_default;        // empty when required
    std::function<void(const T&, Json&)> write;  // adds the member unless it is left out
};

template <class T>
struct RecordSchema {
    std::string name;  // "QuickPromptPreset"
    // Member order is the element order of the positional array form and the order in which
    // missing members are checked.
    std::vector<Member<T>> members;
    // A repeated member keeps its last value even where the caller refuses repeats.
    bool last_member_wins = false;

    std::string short_name() const { return "struct " + name; }
    // For SttLanguage this is "struct SttLanguage with 2 elements"; the count covers all members,
    // required or not.
    std::string long_name() const { return "struct " + name + " with " + std::to_string(members.size()) + " elements"; }
};

template <class T>
struct Codec;

// Member builders.
template <class T, class M>
Member<T> required(std::string_view key, M T::*field) {
    // A required member has no fill_default because the record read returns missing_field before
    // it would need one; its write always adds the key.
    return Member<T>{key,
                     true,
                     [field](const Json& v, T& r, const ReadContext& ctx) { return Codec<M>::read(v, r.*field, ctx); },
                     {},
                     [key, field](const T& r, Json& obj) { obj[std::string(key)] = Codec<M>::write(r.*field); }};
}

// `make_default` is a value of M or a callable giving one (called each time a read needs it).
template <class T, class M, class D>
Member<T> defaulted(std::string_view key, M T::*field, D make_default) {
    // A callable default runs on every fill, so each read that lacks the key gets a newly made
    // value; anything else is converted to M once, here, and that copy is assigned at each fill.
    std::function<void(T&)> fill;
    if constexpr (std::is_invocable_v<D>) {
        fill = [field, make_default](T& r) { r.*field = make_default(); };
    } else {
        fill = [field, value = M(make_default)](T& r) { r.*field = value; };
    }
    return Member<T>{
        key, false, [field](const Json& v, T& r, const ReadContext& ctx) { return Codec<M>::read(v, r.*field, ctx); },
        std::move(fill), [key, field](const T& r, Json& obj) { obj[std::string(key)] = Codec<M>::write(r.*field); }};
}

// Absent when missing or null; left out when written absent.
template <class T, class M>
Member<T> optional(std::string_view key, std::optional<M> T::*field) {
    // Reading null and finding no key both leave the field empty. On writing, an empty field adds
    // no key at all rather than a null, so a record written and read again keeps the field empty.
    return Member<T>{key, false,
                     [field](const Json& v, T& r, const ReadContext& ctx) {
                         return Codec<std::optional<M>>::read(v, r.*field, ctx);
                     },
                     [field](T& r) { (r.*field).reset(); },
                     [key, field](const T& r, Json& obj) {
                         if (r.*field) obj[std::string(key)] = Codec<M>::write(*(r.*field));
                     }};
}

template <Record T>
struct Codec<T> {
    // Builds the record in a fresh T{} and moves it into out only on success, so any failure
    // leaves out untouched. An object is matched by key and an array by position; any other JSON
    // kind is a type error naming the record.
    static ReadError read(const Json& v, T& out, const ReadContext& ctx) {
        const RecordSchema<T>& schema = RecordTraits<T>::schema();
        const auto& members = schema.members;
        T result{};
        std::vector<bool> seen(members.size(), false);
        if (v.is_object()) {
            // The duplicate index is looked up by the address of this object's storage, so it
            // finds only objects that belong to the parsed document it came from, not copies of
            // them. The check runs before any member is read.
            if (ctx.duplicates && !schema.last_member_wins) {
                auto found = ctx.duplicates->find(&v.get_ref<const Json::object_t&>());
                if (found != ctx.duplicates->end()) {
                    // Repeated keys that name no member are let through; the first repeated key
                    // that names a member fails. Example: SttLanguage from
                    // {"code":"de","code":"en","name":"German"} gives duplicate field `code`.
                    for (const auto& key : found->second)
                        for (const auto& m : members)
                            if (m.key == key) return duplicate_field(key);
                }
            }
            // Keys that match no member are skipped silently; a key is given to the first member
            // with that name.
            for (auto it = v.begin(); it != v.end(); ++it) {
                for (std::size_t i = 0; i < members.size(); ++i) {
                    if (members[i].key != it.key()) continue;
                    if (auto err = members[i].read(it.value(), result, ctx)) return err;
                    seen[i] = true;
                    break;
                }
            }
            // Missing members are handled in schema order, so when several required ones are
            // absent, the first in that order is the one reported.
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (seen[i]) continue;
                if (members[i].required) return missing_field(members[i].key);
                members[i].fill_default(result);
            }
        } else if (v.is_array()) {
            // More elements than members fails at once: a 4-element array for the 3-member
            // LocalTransformConfig gives invalid_length(4, "fewer elements in array").
            if (v.size() > members.size()) return invalid_length(v.size(), "fewer elements in array");
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (auto err = members[i].read(v[i], result, ctx)) return err;
                seen[i] = true;
            }
            // Members past the array's end are defaulted or, if required, reported with their
            // index as the length: ["de"] for SttLanguage stops at i = 1 with invalid_length(1,
            // "struct SttLanguage with 2 elements").
            for (std::size_t i = v.size(); i < members.size(); ++i) {
                if (members[i].required) return invalid_length(i, schema.long_name());
                members[i].fill_default(result);
            }
        } else {
            return invalid_type(v, schema.short_name());
        }
        out = std::move(result);
        return std::nullopt;
    }

    // Always writes the object form, never the positional array; whether a key appears is up to
    // that member's write.
    static Json write(const T& value) {
        Json obj = Json::object();
        for (const auto& m : RecordTraits<T>::schema().members) m.write(value, obj);
        return obj;
    }
};

// ----- entry points -----
template <class T>
Result<T> read(const Json& v, const ReadContext& ctx = {}) {
    T out{};
    if (auto err = Codec<T>::read(v, out, ctx)) return fail(*err);
    return out;
}

// Parses `text` and reads a T, refusing repeated known members.
template <class T>
Result<T> read_text_strict(std::string_view text) {
    // The error from parse_document is passed on as it is. On success the context points at the
    // document's duplicate index, which stays alive because read returns before doc is destroyed.
    auto doc = parse_document(text);
    if (!doc) return tl::unexpected(doc.error());
    return read<T>(doc->value, ReadContext{&doc->duplicates});
}

template <class T>
Json write(const T& value) {
    return Codec<T>::write(value);
}

template <class T>
std::string to_compact(const T& value) {
    return dump_compact(write(value));
}

template <class T>
std::string to_pretty(const T& value) {
    return dump_pretty(write(value));
}

}  // namespace korvala::json
