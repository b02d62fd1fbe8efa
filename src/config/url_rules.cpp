#include "config/url_rules.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <array>
#include <charconv>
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
    std::string host;  // lower case, without IPv6 brackets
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

bool is_private_ipv4(std::string_view host) {
    auto ip = dotted_ipv4(host);
    if (!ip) return false;
    auto [a, b, c, d] = *ip;
    (void)c;
    (void)d;
    return a == 10 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool is_loopback(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" ||
           (host.size() >= 15 && starts_with(host, "::ffff:127.0.0."));
}

bool is_metadata(std::string_view host) {
    for (auto name : kMetadataHosts)
        if (host == name) return true;
    return false;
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
    if (url.find('\0') != std::string_view::npos) return std::nullopt;

    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return std::nullopt;
    if (curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
    CurlText host;
    if (curl_url_get(parsed.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK || !host.text) return std::nullopt;
    std::string_view h = host.text;
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    if (h.empty()) return std::nullopt;
    target.host = to_lower(h);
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

bool is_local_provider(std::string_view provider_id) {
    return provider_id == "ollama" || provider_id == "openai-oss" || provider_id == "foundry-local";
}

bool endpoint_url_allowed(std::string_view url, bool local_provider) {
    auto target = read_target(url);
    if (!target) return false;
    const std::string& h = target->host;
    if (is_metadata(h)) return false;
    if (is_private_ipv4(h)) return false;
    if (is_loopback(h)) return local_provider;
    return local_provider || target->secure;
}

bool token_url_allowed(std::string_view url) {
    auto target = read_target(url);
    if (!target || !target->secure) return false;
    const std::string& h = target->host;
    return !is_loopback(h) && !is_metadata(h) && !is_private_ipv4(h);
}

}  // namespace korvala::settings
