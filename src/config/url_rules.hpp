#pragma once

#include <string>
#include <string_view>

namespace korvala::settings {

// Unicode lower-case mapping, independent of the locale. Bytes that are not
// valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

// "ollama", "openai-oss", "foundry-local": providers that run on this machine.
bool is_local_provider(std::string_view provider_id);

// Whether a connection may call this endpoint. The host is the one libcurl
// would connect to, so user-info, a query or a fragment cannot hide it.
bool endpoint_url_allowed(std::string_view url, bool local_provider);

// Token URLs must be https and never point at this machine or a private or
// metadata address, whatever the provider.
bool token_url_allowed(std::string_view url);

}  // namespace korvala::settings
