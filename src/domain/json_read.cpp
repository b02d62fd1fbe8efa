/*
 * Builds the error texts readers report when a JSON value does not fit what they expect, and
 * converts timestamps to and from RFC 3339 text. describe_found names a value's kind and shows it,
 * with floats spelled out by format_float and strings quoted by quote_debug; invalid_type,
 * invalid_value and the other helpers wrap that in fixed sentences. parse_rfc3339 reads a
 * timestamp with its offset into a UTC Timestamp of whole seconds plus nanoseconds, and the two
 * formatters write one back in UTC with a trailing Z.
 */
#include "domain/json_read.hpp"

#include <charconv>
#include <cstdio>
#include <ostream>

namespace korvala::json {
namespace {

// Debug-style quoting of a text: "a\"b\n".
std::string quote_debug(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Positional notation from the shortest round-trip digits: 1.5e-03 gives 0.0015, 1.2345e+02 gives
// 123.45, 1e+20 gives a 1 with twenty zeros and ".0", and zero gives "0.0". A result without an
// exponent, such as infinity or NaN, skips the expansion.
std::string format_float(double value) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci: [-]d[.ddd]e[+-]xx ; expand to positional notation without exponent.
    bool negative = !sci.empty() && sci[0] == '-';
    if (negative) sci.erase(0, 1);
    auto e = sci.find('e');
    if (e == std::string::npos) return sci;
    std::string mantissa = sci.substr(0, e);
    // std::stoi accepts the explicit plus sign of the exponent.
    int exponent = std::stoi(sci.substr(e + 1));
    std::string digits;
    for (char c : mantissa)
        if (c != '.') digits += c;
    // For 1.2345e+02 this is 3, so "12345" splits as 123 and 45.
    int point = 1 + exponent;  // digits before the decimal point
    std::string out;
    if (point <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
    } else {
        out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return negative ? "-" + out : out;
}

// Names the value as the messages show it: integer `5`, a quoted string, sequence for a list, map
// for an object; any other kind reads unit.
std::string describe_found(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_float(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + quote_debug(v.get_ref<const std::string&>());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unit";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return "invalid type: " + describe_found(v) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return "invalid value: " + describe_found(v) + ", expected " + std::string(expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

// Two names read `a` or `b`; any other count reads one of `a`, `b`, `c`.
std::string unknown_variant(std::string_view text, const std::vector<std::string_view>& names) {
    std::string out = "unknown variant `" + std::string(text) + "`, expected ";
    if (names.size() == 2) return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`" + std::string(names[i]) + "`";
    }
    return out;
}

// Flooring keeps the nanosecond part nonnegative: half a second before the epoch is -1 s plus
// 500000000 ns.
Timestamp to_timestamp(std::chrono::system_clock::time_point t) {
    auto whole = std::chrono::floor<std::chrono::seconds>(t);
    auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(t - whole);
    return {whole, static_cast<std::int32_t>(fraction.count())};
}

Timestamp now() {
    return to_timestamp(std::chrono::system_clock::now());
}

std::ostream& operator<<(std::ostream& out, const Timestamp& t) {
    return out << format_rfc3339(t);
}

// Reads fixed-width fields, a date-time separator of T, t or a space, an optional fraction and a
// required Z or ±HH:MM offset. Syntax errors are found first, in reading order, and ranges are
// checked only once the whole text has been read, so a month 13 with no offset reports premature
// end of input rather than out of range.
Result<Timestamp> parse_rfc3339(std::string_view s) {
    using namespace std::chrono;
    std::size_t i = 0;
    // Reads exactly width digits into out and advances i, or returns the error text.
    auto number = [&](std::size_t width, int& out) -> std::optional<std::string> {
        out = 0;
        for (std::size_t k = 0; k < width; ++k) {
            if (i >= s.size()) return "premature end of input";
            if (!is_digit(s[i])) return "input contains invalid characters";
            out = out * 10 + (s[i] - '0');
            ++i;
        }
        return std::nullopt;
    };
    auto expect = [&](auto accept) -> std::optional<std::string> {
        if (i >= s.size()) return "premature end of input";
        if (!accept(s[i])) return "input contains invalid characters";
        ++i;
        return std::nullopt;
    };
    int year, month, day, hour, minute, second;
    if (auto e = number(4, year)) return fail(*e);
    if (auto e = expect([](char c) { return c == '-'; })) return fail(*e);
    if (auto e = number(2, month)) return fail(*e);
    if (auto e = expect([](char c) { return c == '-'; })) return fail(*e);
    if (auto e = number(2, day)) return fail(*e);
    if (auto e = expect([](char c) { return c == 'T' || c == 't' || c == ' '; })) return fail(*e);
    if (auto e = number(2, hour)) return fail(*e);
    if (auto e = expect([](char c) { return c == ':'; })) return fail(*e);
    if (auto e = number(2, minute)) return fail(*e);
    if (auto e = expect([](char c) { return c == ':'; })) return fail(*e);
    if (auto e = number(2, second)) return fail(*e);
    std::int64_t nanos = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t digits = 0;
        while (i < s.size() && is_digit(s[i])) {
            // Digits past the ninth are read but dropped, cutting the fraction to nanoseconds;
            // fewer are scaled up, so ".5" gives 500000000.
            if (digits < 9) nanos = nanos * 10 + (s[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0) return fail(i >= s.size() ? "premature end of input" : "input contains invalid characters");
        for (std::size_t k = digits; k < 9; ++k) nanos *= 10;
    }
    if (i >= s.size()) return fail("premature end of input");
    int offset_minutes = 0;
    if (s[i] == 'Z' || s[i] == 'z') {
        ++i;
    } else if (s[i] == '+' || s[i] == '-') {
        int sign = s[i] == '-' ? -1 : 1;
        ++i;
        int oh, om;
        if (auto e = number(2, oh)) return fail(*e);
        if (auto e = expect([](char c) { return c == ':'; })) return fail(*e);
        if (auto e = number(2, om)) return fail(*e);
        // Offset hours go up to 23 and minutes up to 59; the sign applies to both.
        if (oh > 23 || om > 59) return fail("input is out of range");
        offset_minutes = sign * (oh * 60 + om);
    } else {
        return fail("input contains invalid characters");
    }
    if (i != s.size()) return fail("trailing input");
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return fail("input is out of range");
    year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                       std::chrono::day{static_cast<unsigned>(day)}};
    // ok() refuses days the month does not have, such as day 30 of February.
    if (!ymd.ok()) return fail("input is out of range");
    if (second == 60) second = 59;  // a leap second reads as the last second of the minute
    // Subtracting the offset gives UTC: 10:00 at +02:00 is 08:00.
    sys_seconds utc = sys_days{ymd} + hours{hour} + minutes{minute} + seconds{second} - minutes{offset_minutes};
    int utc_year = static_cast<int>(year_month_day{floor<days>(utc)}.year());
    // The year is checked again after the shift, since an offset can carry a time past year 9999
    // or before year 0.
    if (utc_year < 0 || utc_year > 9999) return fail("input is out of range");
    return Timestamp{utc, static_cast<std::int32_t>(nanos)};
}

// The fraction is omitted when zero and otherwise uses the fewest of 3, 6 or 9 digits that hold it
// exactly: 500000000 ns gives .500 and 123456000 gives .123456.
std::string format_rfc3339(Timestamp t) {
    using namespace std::chrono;
    // Flooring to days keeps times before the epoch on the right day, with a nonnegative time of
    // day.
    auto day_point = floor<days>(t.seconds);
    year_month_day ymd{day_point};
    auto rest = t.seconds - day_point;
    auto h = duration_cast<hours>(rest);
    rest -= h;
    auto m = duration_cast<minutes>(rest);
    rest -= m;
    auto sec = duration_cast<seconds>(rest);
    auto ns = t.nanos;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                  static_cast<int>(m.count()), static_cast<int>(sec.count()));
    std::string out = buf;
    if (ns != 0) {
        char frac[16];
        if (ns % 1000000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(ns / 1000000));
        else if (ns % 1000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(ns / 1000));
        else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(ns));
        out += frac;
    }
    return out + "Z";
}

// Cuts to microseconds first and writes six fraction digits even when they are all zero.
std::string format_rfc3339_micros(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    auto micros = time_point_cast<microseconds>(t);
    auto day_point = floor<days>(micros);
    year_month_day ymd{day_point};
    auto rest = micros - day_point;
    auto h = duration_cast<hours>(rest);
    rest -= h;
    auto m = duration_cast<minutes>(rest);
    rest -= m;
    auto sec = duration_cast<seconds>(rest);
    rest -= sec;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%06lldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(h.count()),
                  static_cast<int>(m.count()), static_cast<int>(sec.count()), static_cast<long long>(rest.count()));
    return buf;
}

}  // namespace korvala::json
