#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <tl/expected.hpp>

// One GET of the public model list on libcurl.
namespace korvala::model_catalog {

inline constexpr std::size_t kMaxModelListBytes = 64 * 1024 * 1024;

struct FetchOptions {
    std::chrono::milliseconds timeout{30'000};
    std::optional<std::string> ca_file;  // trust anchors instead of the system store
    std::size_t max_bytes = kMaxModelListBytes;
};

struct FetchReply {
    long status = 0;
    std::string body;
};

struct FetchFailure {
    bool client_not_created = false;  // nothing was sent
    std::string description;
};

// The reply, whatever its status; a failure when none arrived whole
// (no connection, time-out, bad URL, body too large).
tl::expected<FetchReply, FetchFailure> fetch_model_list(const std::string& url, const FetchOptions& options);

}  // namespace korvala::model_catalog
