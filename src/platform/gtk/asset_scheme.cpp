/*
 * Serves the application's pages to WebKit through a custom URI scheme. register_asset_scheme
 * moves the AssetSource onto the heap and gives it to WebKit with free_source as its destroy
 * function, and WebKit then calls serve for each request. serve maps the path to an asset and
 * hands its body to finish, which wraps it in GBytes that own it and adds the type, policy and
 * nosniff headers. app_page_uri builds the page addresses these requests carry.
 */
#include "platform/gtk/asset_scheme.hpp"

#include <spdlog/spdlog.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/bridge_router.hpp"

namespace korvala::platform::gtk {

namespace {

void free_body(gpointer body) {
    delete static_cast<std::string*>(body);
}

void finish(WebKitURISchemeRequest* request, int status, const char* reason, std::string body,
            const std::string& content_type, const std::string& policy) {
    // The body moves to the heap so its buffer outlives this call; the GBytes points into it
    // without copying and deletes it through free_body when its last reference goes.
    auto* owned = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_body, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, status, reason);

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!content_type.empty()) soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (!policy.empty()) soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    // Stops the web view from guessing a type other than the one sent, the 404 text included.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    // Set after the headers, which replace everything set before them.
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());

    // The response, stream and bytes were each created here with one reference; the unrefs after
    // this release only this function's own.
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
    const auto& source = *static_cast<AssetSource*>(data);
    try {
        const char* raw_path = webkit_uri_scheme_request_get_path(request);
        std::string path = (raw_path && *raw_path) ? raw_path : "/";
        if (path == "/") path = "/index.html";
        // A source without a find function answers 404 for every path.
        std::optional<assets::Asset> asset = source.find ? source.find(path) : std::nullopt;
        if (!asset) {
            finish(request, 404, "Not Found", std::string(), "text/plain", std::string());
            return;
        }
        std::string policy = source.policy ? source.policy(path) : std::string();
        finish(request, 200, "OK", std::move(asset->body), asset->content_type, policy);
    } catch (const std::exception& e) {
        spdlog::error("Serving a page failed: {}", e.what());
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "serving the page failed");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    }
}

void free_source(gpointer data) {
    delete static_cast<AssetSource*>(data);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, AssetSource source) {
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, new AssetSource(std::move(source)),
                                           free_source);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string app_page_uri(std::string_view path) {
    std::string uri(kAppOrigin);
    if (path.empty() || path.front() != '/') uri += '/';
    uri += path;
    return uri;
}

}  // namespace korvala::platform::gtk
