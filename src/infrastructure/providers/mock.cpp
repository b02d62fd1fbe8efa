#include "infrastructure/providers/mock.hpp"

#include <sstream>
#include <thread>

namespace korvala::providers {

domain::ProviderResult<std::string> MockProvider::complete(std::vector<domain::ChatMessage>,
                                                           const domain::ProviderConfig&) {
    std::string answer;
    std::istringstream words{std::string(kSentence)};
    // Provider calls run on worker threads, so pacing by sleeping there keeps
    // parallel calls independent.
    for (std::string word; words >> word;) {
        answer += word;
        answer += ' ';
        std::this_thread::sleep_for(pace_);
    }
    return answer;
}

domain::ProviderResult<std::string> MockProvider::transcribe(const std::filesystem::path&,
                                                             const domain::ProviderConfig&) {
    return domain::provider_failure("Mock provider does not support transcription");
}

}  // namespace korvala::providers
