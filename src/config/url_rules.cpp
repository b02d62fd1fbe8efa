#include "config/url_rules.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>

namespace korvala::settings {
namespace {

constexpr std::array<std::string_view, 2> kMetadataHosts{"metadata.google.internal", "metadata.internal"};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

struct Target {
    bool secure = false;
    UrlHost host;
};

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Dotted decimal only: four groups of 1-3 digits, each <= 255, no leading zero.
std::optional<std::array<int, 4>> dotted_ipv4(std::string_view host) {
    std::array<int, 4> parts{};
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        std::size_t end = i < 3 ? host.find('.', start) : host.size();
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view group = host.substr(start, end - start);
        if (group.empty() || group.size() > 3) return std::nullopt;
        if (group.size() > 1 && group[0] == '0') return std::nullopt;
        for (char c : group)
            if (c < '0' || c > '9') return std::nullopt;
        std::from_chars(group.data(), group.data() + group.size(), parts[static_cast<std::size_t>(i)]);
        if (parts[static_cast<std::size_t>(i)] > 255) return std::nullopt;
        start = end + 1;
    }
    return parts;
}

std::optional<std::array<unsigned char, 16>> ipv6_bytes(const std::string& host) {
    std::array<unsigned char, 16> bytes{};
    if (host.find(':') == std::string::npos || inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return std::nullopt;
    return bytes;
}

bool private_ipv4(int a, int b) {
    return a == 10 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool is_private(const UrlHost& host) {
    if (auto ip = dotted_ipv4(host.name)) return private_ipv4((*ip)[0], (*ip)[1]);
    if (auto ip = ipv6_bytes(host.name)) {
        const auto& b = *ip;
        bool unique_local = (b[0] & 0xFE) == 0xFC;                  // fc00::/7
        bool link_local = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;    // fe80::/10
        bool site_local = b[0] == 0xFE && (b[1] & 0xC0) == 0xC0;    // fec0::/10
        // A translator or relay carries these on to the IPv4 address inside.
        static constexpr unsigned char kNat64[12] = {0, 0x64, 0xFF, 0x9B};  // 64:ff9b::/96
        bool nat64 = std::memcmp(b.data(), kNat64, 12) == 0 && private_ipv4(b[12], b[13]);
        bool six_to_four = b[0] == 0x20 && b[1] == 0x02 && private_ipv4(b[2], b[3]);  // 2002::/16
        return unique_local || link_local || site_local || nat64 || six_to_four;
    }
    return false;
}

// An IPv4 address written as IPv6 counts as loopback on 127.0.0.x, as the
// mapped form always has.
bool is_loopback(const UrlHost& host) {
    const std::string& h = host.name;
    return h == "localhost" || h == "127.0.0.1" || h == "::1" || (host.ipv4_in_ipv6 && starts_with(h, "127.0.0."));
}

bool is_metadata(const UrlHost& host) {
    for (auto name : kMetadataHosts)
        if (host.name == name) return true;
    return false;
}

// The host libcurl gave, written one way: see UrlHost.
std::optional<UrlHost> canonical_host(std::string_view given) {
    if (given.size() >= 2 && given.front() == '[' && given.back() == ']') given = given.substr(1, given.size() - 2);
    std::string name(given);
    if (name.find('%') != std::string::npos) {
        // NUL and "/" decoded from an escape would make it another name altogether.
        char* decoded = g_uri_unescape_segment(name.data(), name.data() + name.size(), "/");
        if (!decoded) return std::nullopt;
        name = decoded;
        g_free(decoded);
    }
    name = to_lower(name);
    UrlHost host;
    if (auto ip = ipv6_bytes(name)) {
        static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        static constexpr unsigned char kZero[12] = {};
        const unsigned char* v4 = ip->data() + 12;
        bool mapped = std::memcmp(ip->data(), kMapped, 12) == 0;
        // ::0.0.0.0 and ::0.0.0.1 are the unspecified and loopback addresses, not IPv4-compatible ones.
        bool compatible = std::memcmp(ip->data(), kZero, 12) == 0 && (v4[0] | v4[1] | v4[2] | (v4[3] & 0xFE)) != 0;
        char text[INET6_ADDRSTRLEN] = {};
        if (mapped || compatible) {
            inet_ntop(AF_INET, v4, text, sizeof text);
            host.ipv4_in_ipv6 = true;
        } else {
            inet_ntop(AF_INET6, ip->data(), text, sizeof text);
        }
        host.name = text;
        return host;
    }
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) return std::nullopt;
    host.name = std::move(name);
    return host;
}

// The scheme as the text spells it, and the host as libcurl reads it.
std::optional<Target> read_target(std::string_view url) {
    std::string lower = to_lower(url);
    Target target;
    std::size_t skip = 0;
    if (starts_with(lower, "https://")) {
        target.secure = true;
        skip = 8;
    } else if (starts_with(lower, "http://")) {
        skip = 7;
    } else {
        return std::nullopt;
    }
    // An empty authority is refused before libcurl, which would skip extra slashes.
    std::string_view rest = url.substr(skip);
    std::string_view authority = rest.substr(0, rest.find('/'));
    std::string_view written_host = starts_with(authority, "[") ? authority.substr(1, authority.find(']') - 1)
                                                                : authority.substr(0, authority.find(':'));
    if (written_host.empty()) return std::nullopt;
    auto host = read_url_host(url);
    if (!host) return std::nullopt;
    target.host = std::move(*host);
    return target;
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        auto byte = static_cast<unsigned char>(*p);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte);
            ++p;
            continue;
        }
        gunichar c = g_utf8_get_char_validated(p, end - p);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            out += *p++;
            continue;
        }
        const char* next = g_utf8_next_char(p);
        if (c == 0x0130) {
            out += "i\xCC\x87";  // capital I with dot above lower-cases to i + combining dot
        } else {
            char buf[6];
            gint n = g_unichar_to_utf8(g_unichar_tolower(c), buf);
            out.append(buf, static_cast<std::size_t>(n));
        }
        p = next;
    }
    return out;
}

std::optional<UrlHost> read_url_host(std::string_view url) {
    if (url.find('\0') != std::string_view::npos) return std::nullopt;
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::nullopt;
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    CurlText scheme;
    CurlText host;
    if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme.text, 0) != CURLUE_OK || !scheme.text) return std::nullopt;
    // The name libcurl connects to: a name beyond ASCII is mapped (full-width
    // digits and letters, the ideographic full stop) and written in punycode,
    // or refused when it cannot be, as libcurl then refuses to connect.
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, CURLU_PUNYCODE) != CURLUE_OK || !host.text)
        return std::nullopt;
    std::string given = host.text;
    CurlText raw;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw.text, 0) != CURLUE_OK || !raw.text) return std::nullopt;
    if (given != raw.text) {
        // The mapped name may be a numeric address ("10.1") that the resolver
        // reads as one: let libcurl's parser write it in full.
        std::unique_ptr<CURLU, UrlDeleter> mapped(curl_url());
        CurlText normal;
        if (!mapped || curl_url_set(mapped.get(), CURLUPART_URL, ("http://" + given + "/").c_str(), 0) != CURLUE_OK ||
            curl_url_get(mapped.get(), CURLUPART_HOST, &normal.text, 0) != CURLUE_OK || !normal.text)
            return std::nullopt;
        given = normal.text;
    }
    auto out = canonical_host(given);
    if (!out) return std::nullopt;
    out->scheme = to_lower(scheme.text);
    return out;
}

bool is_local_provider(std::string_view provider_id) {
    return provider_id == "ollama" || provider_id == "openai-oss" || provider_id == "foundry-local";
}

bool endpoint_url_allowed(std::string_view url, bool local_provider) {
    auto target = read_target(url);
    if (!target) return false;
    const UrlHost& h = target->host;
    if (is_metadata(h)) return false;
    if (is_private(h)) return false;
    // A server on this machine is the user's own, whatever it serves.
    if (is_loopback(h)) return true;
    return local_provider || target->secure;
}

bool token_url_allowed(std::string_view url) {
    auto target = read_target(url);
    if (!target || !target->secure) return false;
    const UrlHost& h = target->host;
    return !is_loopback(h) && !is_metadata(h) && !is_private(h);
}

}  // namespace korvala::settings
