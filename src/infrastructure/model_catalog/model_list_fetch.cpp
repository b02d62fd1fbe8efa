/*
 * Performs one GET of the model list through a libcurl easy handle, collecting the body into a
 * Sink that stops the transfer past a byte limit. Redirects are followed to https only, and the
 * proxy comes from the environment. The transfer runs through providers::http::perform with the
 * process stop token; failure to create the handle, an oversize body or a libcurl error become a
 * FetchFailure, while any completed response, whatever its status, is returned with its body.
 */
#include "infrastructure/model_catalog/model_list_fetch.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "domain/process_stop.hpp"
#include "infrastructure/providers/http_client.hpp"

namespace korvala::model_catalog {
namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct Sink {
    std::string body;
    std::size_t limit = 0;
    bool over_limit = false;
};

// Returning fewer bytes than offered makes libcurl abort with a write error. With a limit of 100,
// a body of 90 and a chunk of 20, 110 exceeds it, so nothing of that chunk is kept.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->body.size() + n > sink->limit) {
        sink->over_limit = true;
        return 0;  // stops the transfer
    }
    sink->body.append(data, n);
    return n;
}

// Integer division: 1.5 MiB shows as "1MB".
std::string megabytes(std::size_t bytes) {
    return std::to_string(bytes / (1024 * 1024)) + "MB";
}

}  // namespace

tl::expected<FetchReply, FetchFailure> fetch_model_list(const std::string& url, const FetchOptions& options) {
    static std::once_flag once;
    // curl_global_init must run before any handle is made; call_once runs it a single time even
    // when several threads fetch at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    // The true flag marks a failure to create the client, which refresh reports without logging.
    if (!easy) return tl::unexpected(FetchFailure{true, "the HTTP client could not be created"});
    CURL* h = easy.get();

    Sink sink;
    sink.limit = options.max_bytes;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    // Stops libcurl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    // The first request may use http or https, but every redirect must be https, and at most ten
    // are followed.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    if (options.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str());

    // libcurl alone would skip the upper-case HTTP_PROXY; an empty proxy means none.
    std::string scheme = "https";
    if (auto parts = providers::http::parse_url(url)) scheme = parts->scheme;
    const auto proxy = providers::http::proxy_from_environment(scheme);
    curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy ? proxy.proxy->c_str() : "");
    if (proxy.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy->c_str());

    auto code = static_cast<CURLcode>(providers::http::perform(h, process_stop::token()));
    // Checked before the libcurl code, so an oversize body is reported as such rather than as the
    // write error it causes.
    if (sink.over_limit)
        return tl::unexpected(FetchFailure{false, "Response exceeded maximum size (" + megabytes(sink.limit) + ")"});
    if (code != CURLE_OK) {
        std::string description = curl_easy_strerror(code);
        if (error_text[0]) description += ": " + std::string(error_text);
        return tl::unexpected(FetchFailure{false, std::move(description)});
    }
    FetchReply reply;
    // The status is read only after a successful transfer; the caller decides whether it counts as
    // success.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = std::move(sink.body);
    return reply;
}

}  // namespace korvala::model_catalog
