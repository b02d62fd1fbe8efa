#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvala::settings {

// Unicode lower-case mapping, independent of the locale. Bytes that are not
// valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

// "ollama", "openai-oss", "foundry-local": providers that run on this machine.
bool is_local_provider(std::string_view provider_id);

// The host a URL names, read as libcurl reads the URL and written one way
// whatever its spelling: lower case, percent-decoded, without trailing dots;
// an IPv6 address in its shortest form without brackets, and one that carries
// an IPv4 address (IPv4-mapped or IPv4-compatible) as that dotted address.
struct UrlHost {
    std::string scheme;  // lower case
    std::string name;
    bool ipv4_in_ipv6 = false;  // `name` is an IPv4 address that was written as IPv6
};
// None when libcurl cannot read the URL or it names no host.
std::optional<UrlHost> read_url_host(std::string_view url);

// Whether a connection may call this endpoint: https, or plain http to this
// machine or for a local provider; never a private or metadata address. The
// host is the one libcurl would connect to, so user-info, a query, a fragment
// or another spelling cannot hide it.
bool endpoint_url_allowed(std::string_view url, bool local_provider);

// Token URLs must be https and never point at this machine or a private or
// metadata address, whatever the provider.
bool token_url_allowed(std::string_view url);

}  // namespace korvala::settings
