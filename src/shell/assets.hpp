#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvala::assets {

struct Asset {
    std::string content_type;
    std::string body;  // decompressed
};

// The embedded web assets by request path ("/index.html"); none when absent.
// Implemented by the generated asset table (target korvala_assets).
std::optional<Asset> find(std::string_view path);
std::vector<std::string> paths();

// The content security policy sent with the page at `path`.
std::string content_security_policy(std::string_view path);

}  // namespace korvala::assets
