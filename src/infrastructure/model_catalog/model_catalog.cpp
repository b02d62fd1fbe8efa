/*
 * Implements the catalogue handle. refresh fetches the model list, rejects a failed fetch, a
 * non-success status, unparsable JSON or fewer than kMinListedModels raw entries, then filters and
 * validates the providers through model_list. It wraps the providers in a document stamped with a
 * date, the source and the fetch time, and writes it over the file only after a size check. Each
 * failure is logged and returned as an error reply while the file stays untouched; summary reads
 * the file back and warns when it is stale.
 */
#include "infrastructure/model_catalog/model_catalog.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <exception>

#include "domain/json_read.hpp"
#include "domain/ui_text.hpp"
#include "config/data_file.hpp"
#include "infrastructure/model_catalog/model_list_fetch.hpp"
#include "infrastructure/model_catalog_file.hpp"
#include "infrastructure/providers/http_client.hpp"

namespace korvala::model_catalog {
namespace {

// Every failure path of refresh returns this shape: {"status": "error", "message": text}.
json::Json error_reply(std::string message) {
    json::Json reply = json::Json::object();
    reply["status"] = "error";
    reply["message"] = std::move(message);
    return reply;
}

std::string fetch_failed(std::string_view error) {
    return i18n::t("error.catalog_fetch_failed", {{"error", error}});
}

// system_clock counts from the Unix epoch in UTC, so flooring to days gives the UTC calendar date,
// e.g. a time of 1970-01-02 05:00 gives "1970-01-02". Two refreshes on the same UTC day therefore
// carry the same catalog_version.
std::string utc_date(std::chrono::system_clock::time_point t) {
    std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(t)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
}

// Counts the raw list before any filtering; a body that is not an object, or lacks an array
// "data", counts 0 and so fails the minimum check in refresh.
std::size_t listed_models(const json::Json& body) {
    if (!body.is_object()) return 0;
    auto data = body.find("data");
    return data != body.end() && data->is_array() ? data->size() : 0;
}

}  // namespace

ModelCatalog::ModelCatalog(std::filesystem::path path, ModelCatalogOptions options)
    : path_(std::move(path)),
      vendor_providers_(model_catalog::vendor_providers()),
      required_providers_(model_catalog::required_providers()),
      options_(std::move(options)) {}

std::chrono::system_clock::time_point ModelCatalog::now() const {
    return options_.clock ? options_.clock() : std::chrono::system_clock::now();
}

std::string ModelCatalog::source() const {
    const std::string& url = options_.url;
    auto scheme_end = url.find("://");
    return scheme_end == std::string::npos ? url : url.substr(scheme_end + 3);
}

json::Json ModelCatalog::refresh() const {
    FetchOptions fetch_options;
    fetch_options.timeout = options_.timeout;
    fetch_options.ca_file = options_.ca_file;
    auto fetched = fetch_model_list(options_.url, fetch_options);
    if (!fetched) {
        // A failure to create the client is not logged here, but it still reaches the caller as a
        // message.
        if (!fetched.error().client_not_created)
            spdlog::error("Model catalog refresh failed (fetch): {}", fetched.error().description);
        return error_reply(fetch_failed(truncate_for_log(fetched.error().description)));
    }
    // A status that is_success rejects is reported as e.g. "HTTP 503", with no body text.
    if (!providers::http::is_success(fetched->status)) {
        const std::string status = "HTTP " + std::to_string(fetched->status);
        spdlog::error("Model catalog refresh failed (fetch): {}", status);
        return error_reply(fetch_failed(status));
    }

    auto body = json::parse(fetched->body);
    if (!body) {
        spdlog::error("Model catalog refresh failed (parse): {}", body.error().message);
        return error_reply(fetch_failed(truncate_for_log(body.error().message)));
    }
    const std::size_t listed = listed_models(*body);
    // Guards against an empty or cut-short list before any filtering; with the minimum of 20, a
    // list of 19 elements fails even if all 19 would be kept.
    if (listed < kMinListedModels) {
        std::string message = i18n::t("error.catalog_too_few_models", {{"count", std::to_string(listed)},
                                                                       {"minimum", std::to_string(kMinListedModels)}});
        spdlog::warn("Model catalog refresh failed (validation): {}", message);
        return error_reply(std::move(message));
    }

    nlohmann::json providers = parse_model_list(*body);
    if (auto valid = validate(providers); !valid) {
        spdlog::warn("Model catalog refresh failed (validation): {}", valid.error().message);
        return error_reply(valid.error().message);
    }
    const std::uint64_t total = json_count_array_items(providers);
    const std::size_t provider_count = providers.size();

    // One moment feeds both catalog_version and fetched_at, so the date and the timestamp always
    // agree.
    const auto moment = now();
    nlohmann::json document = nlohmann::json::object();
    document["catalog_version"] = utc_date(moment);
    document["source"] = source();
    document["fetched_at"] = json::format_rfc3339(json::to_timestamp(moment));
    document["total_models"] = total;
    document["providers"] = std::move(providers);

    std::string text;
    try {
        text = json::dump_pretty(document);
    } catch (const std::exception& e) {
        spdlog::error("Model catalog refresh failed (serialize): {}", e.what());
        return error_reply(i18n::t("error.catalog_save_failed", {{"error", "serialization error"}}));
    }
    // A file over the readers' cap would be ignored at the next start.
    Result<void> saved{};
    if (text.size() > data_file::kMaxCatalogFileSize)
        saved = fail(data_file::too_large("Model catalog", text.size(), data_file::kMaxCatalogFileSize));
    if (saved) saved = data_file::replace(path_, text);
    if (!saved) {
        spdlog::error("Model catalog refresh failed (save): {}", saved.error().message);
        return error_reply(i18n::t("error.catalog_save_failed", {{"error", saved.error().message}}));
    }

    spdlog::info("Model catalog refreshed: {} models from {}", total, options_.url);
    json::Json reply = json::Json::object();
    reply["status"] = "ok";
    reply["total_models"] = total;
    reply["providers_updated"] = provider_count;
    return reply;
}

json::Json ModelCatalog::summary() const {
    // A load failure, a non-object or an empty object all give the fallback document.
    auto document = load(path_);
    if (!document || !document->is_object() || document->empty()) {
        json::Json fallback = json::Json::object();
        fallback["catalog_version"] = "none";
        fallback["fetched_at"] = nullptr;
        fallback["providers"] = json::Json::object();
        fallback["source"] = "none";
        return fallback;
    }
    auto fetched_at = document->find("fetched_at");
    if (fetched_at != document->end() && fetched_at->is_string()) {
        if (auto when = json::parse_rfc3339(fetched_at->get_ref<const std::string&>())) {
            // In whole seconds: a date far off has no nanosecond count.
            const json::Timestamp at = json::to_timestamp(now());
            // Whole seconds, borrowing one when now's fraction is smaller: now 100.2 s and fetched
            // 40.5 s give 59 s. At exactly 2,678,400 s the warning reports 31 days, since the
            // division truncates.
            auto age = at.seconds - when->seconds - std::chrono::seconds(at.nanos < when->nanos ? 1 : 0);
            if (age >= kStaleAfter)
                spdlog::warn("Model catalog is {} days old. Consider refreshing.", age.count() / 86'400);
        }
    }
    // The document is returned as loaded, stale or not; the warning only goes to the log.
    return std::move(*document);
}

}  // namespace korvala::model_catalog
