#pragma once

#include <chrono>
#include <string>

#include "domain/ai_provider.hpp"

namespace korvala::providers {

// Answers every chat with one fixed sentence, a word at a time, without any
// network access; lets the whole action road run without a service.
class MockProvider final : public domain::AiProvider {
public:
    static constexpr std::string_view kSentence = "This is a mock response from Korvala.";

    explicit MockProvider(std::chrono::milliseconds pace = std::chrono::milliseconds(50)) : pace_(pace) {}

    domain::ProviderResult<std::string> complete(std::vector<domain::ChatMessage> messages,
                                                 const domain::ProviderConfig& config) override;
    domain::ProviderResult<std::string> transcribe(const std::filesystem::path& audio_path,
                                                   const domain::ProviderConfig& config) override;

private:
    std::chrono::milliseconds pace_;
};

}  // namespace korvala::providers
