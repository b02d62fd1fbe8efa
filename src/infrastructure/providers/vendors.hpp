#pragma once

#include <string_view>

// Public addresses and key shapes of the hosted services, in one place.
// Clients take their base URL as a constructor argument, so tests replace
// every one of these with a loopback server.
namespace korvala::providers::vendors {

inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kGroqBaseUrl = "https://api.groq.com/openai/v1";
inline constexpr std::string_view kAnthropicBaseUrl = "https://api.anthropic.com";  // messages at /v1/messages
inline constexpr std::string_view kGeminiBaseUrl = "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view kMistralBaseUrl = "https://api.mistral.ai";  // chat at /v1/chat/completions

// Pages of the vendors' consoles where API keys are made.
inline constexpr std::string_view kOpenAiKeysPage = "https://platform.openai.com/settings/organization/api-keys";
inline constexpr std::string_view kGroqKeysPage = "https://console.groq.com/keys";
inline constexpr std::string_view kAnthropicKeysPage = "https://console.anthropic.com/settings/keys";
inline constexpr std::string_view kGoogleKeysPage = "https://aistudio.google.com/apikey";
inline constexpr std::string_view kMistralKeysPage = "https://console.mistral.ai/api-keys";

// Prefixes the vendors publish for their API keys (used by the redaction patterns).
inline constexpr std::string_view kOpenAiKeyPrefix = "sk-";
inline constexpr std::string_view kAnthropicKeyPrefix = "sk-ant-";
inline constexpr std::string_view kGoogleKeyPrefix = "AIza";
inline constexpr std::string_view kGroqKeyPrefix = "gsk_";

}  // namespace korvala::providers::vendors
