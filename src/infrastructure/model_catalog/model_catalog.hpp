#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "domain/json.hpp"
#include "infrastructure/model_catalog/model_list.hpp"

// The handle behind the model catalogue commands: it refreshes
// model_catalog.json from the public model list and reports what the file
// holds. It keeps no catalogue data itself; its owner serialises the calls.
namespace korvala::model_catalog {

struct ModelCatalogOptions {
    std::string url = std::string(kDefaultModelListUrl);
    std::chrono::milliseconds timeout = kRequestTimeout;
    std::optional<std::string> ca_file;
    std::function<std::chrono::system_clock::time_point()> clock;  // the system clock when empty
};

class ModelCatalog {
public:
    explicit ModelCatalog(std::filesystem::path path, ModelCatalogOptions options = {});

    const std::filesystem::path& path() const { return path_; }
    const std::map<std::string, std::string>& vendor_providers() const { return vendor_providers_; }
    const std::vector<std::string>& required_providers() const { return required_providers_; }
    const std::string& url() const { return options_.url; }
    // The URL without its scheme, as the file's "source" records it.
    std::string source() const;

    // Downloads, checks, builds and saves a new catalogue. Returns
    // {"status": "ok", "total_models": n, "providers_updated": m} or
    // {"status": "error", "message": text}; a failure leaves the file as it was.
    json::Json refresh() const;

    // The saved document as it is, or {"catalog_version": "none",
    // "fetched_at": null, "providers": {}, "source": "none"} when there is
    // none. Warns when the catalogue is 31 days old or older.
    json::Json summary() const;

private:
    std::chrono::system_clock::time_point now() const;

    std::filesystem::path path_;
    std::map<std::string, std::string> vendor_providers_;
    std::vector<std::string> required_providers_;
    ModelCatalogOptions options_;
};

}  // namespace korvala::model_catalog
