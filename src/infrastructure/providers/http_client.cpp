/*
 * Performs one HTTP POST with libcurl and passes the reply to a Receiver. post checks the headers
 * and URL, then sets up an easy handle: either a total timeout or an UploadPace progress check, a
 * proxy taken from the environment, the headers, and a raw body or a multipart form. perform
 * drives the handle through a multi handle so that a stop_token can cut the wait short. on_write
 * gives the receiver the status once and then each chunk, and the receiver can end the transfer.
 * The result is the status code, or a Failure tagged with the stage it happened in. BodyCollector
 * keeps a success body whole up to a limit but only a prefix of an error body.
 */
#include "infrastructure/providers/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>

#include "config/url_rules.hpp"

namespace korvala::providers::http {
namespace {

#ifndef CURL_WRITEFUNC_ERROR
// Any count other than the chunk's length makes libcurl fail the transfer, so 0 serves where the
// newer constant is missing.
#define CURL_WRITEFUNC_ERROR 0
#endif

void init_curl_once() {
    static std::once_flag once;
    // call_once runs the global libcurl setup once, even when several threads post at the same
    // time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release each libcurl object on every early return from post.
struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
// Header-name characters are letters, digits and the listed punctuation; anything else, ':' and
// space included, makes the name invalid.
bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_valid_header_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
    });
}

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset, so first_env moves on to the next spelling.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> first_env(std::initializer_list<std::string> names) {
    for (const auto& name : names)
        if (auto value = env_value(name.c_str())) return value;
    return std::nullopt;
}

// State shared by post and on_write for one exchange. stopped records an end the receiver asked
// for; callback_error records an exception caught in on_write.
struct Transfer {
    CURL* easy = nullptr;
    Receiver* receiver = nullptr;
    bool status_delivered = false;
    bool stopped = false;
    std::optional<std::string> callback_error;

    long response_code() const {
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    // The status goes to the receiver at most once: before the first chunk, or after perform when
    // the reply has no body.
    bool deliver_status() {
        if (status_delivered) return true;
        status_delivered = true;
        return receiver->on_status(response_code());
    }
};

// The limits of a long upload, checked on libcurl's progress calls (at
// least one a second, as perform() wakes it): a silence while the body goes
// out, then the wait for the answer once it is all out.
struct UploadPace {
    using Clock = std::chrono::steady_clock;
    UploadPace(std::chrono::milliseconds silence_limit, std::chrono::milliseconds answer_limit)
        : silence(silence_limit), answer_wait(answer_limit) {}

    std::chrono::milliseconds silence;
    std::chrono::milliseconds answer_wait;
    // Reset whenever the byte counts change while the body is still going out.
    Clock::time_point last_moved = Clock::now();
    curl_off_t sent = 0;
    curl_off_t received = 0;
    // The moment the whole body was sent; from then on only answer_wait applies.
    std::optional<Clock::time_point> sent_all;
    std::optional<std::string> expired;  // why the exchange was given up
};

// Until the body is all out, any change in bytes sent or received restarts the silence timer; for
// example, with a 60000 ms silence limit, 60 s without progress ends the transfer. A to_send of 0
// never counts as fully sent. A non-zero return makes libcurl end with CURLE_ABORTED_BY_CALLBACK,
// and expired tells post which limit caused it.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t to_send, curl_off_t sent) {
    auto* pace = static_cast<UploadPace*>(user);
    const auto now = UploadPace::Clock::now();
    if (!pace->sent_all) {
        if (sent != pace->sent || received != pace->received) {
            pace->sent = sent;
            pace->received = received;
            pace->last_moved = now;
        }
        if (to_send > 0 && sent >= to_send) {
            pace->sent_all = now;
        } else if (now - pace->last_moved >= pace->silence) {
            pace->expired = "Operation timed out: nothing sent for " + std::to_string(pace->silence.count()) + " ms";
            return 1;
        }
    }
    if (pace->sent_all && now - *pace->sent_all >= pace->answer_wait) {
        pace->expired =
            "Operation timed out: no answer " + std::to_string(pace->answer_wait.count()) + " ms after the upload";
        return 1;
    }
    return 0;
}

size_t on_write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    // No exception may unwind through libcurl.
    try {
        // A false result from either receiver call sets stopped, so post returns the status rather
        // than an error.
        if (!transfer->deliver_status() || !transfer->receiver->on_data(std::string_view(data, length))) {
            transfer->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    } catch (const std::exception& e) {
        transfer->callback_error = e.what();
        return CURL_WRITEFUNC_ERROR;
    } catch (...) {
        transfer->callback_error = "unexpected error while reading the response";
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

tl::unexpected<Failure> failure(Stage stage, std::string message, long status = 0) {
    return tl::unexpected<Failure>(Failure{stage, std::move(message), status});
}

tl::unexpected<Failure> given_up(long status) {
    // If a status was already received, the stop came during the read; otherwise it came during
    // the send.
    return failure(status > 0 ? Stage::Read : Stage::Send, "the program is stopping", status);
}

// Adds the form's parts in order; the error text of the first failing step.
std::optional<std::string> build_form(curl_mime* mime, const std::vector<FormPart>& parts) {
    for (const auto& part : parts) {
        curl_mimepart* field = curl_mime_addpart(mime);
        if (!field) return std::string("out of memory");
        CURLcode rc = curl_mime_name(field, part.name.c_str());
        if (rc == CURLE_OK)
            rc = part.file_path ? curl_mime_filedata(field, part.file_path->c_str())
                                : curl_mime_data(field, part.data.data(), part.data.size());
        if (rc == CURLE_OK && part.filename) rc = curl_mime_filename(field, part.filename->c_str());
        if (rc == CURLE_OK && part.content_type) rc = curl_mime_type(field, part.content_type->c_str());
        if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    }
    return std::nullopt;
}

}  // namespace

// The status's success alone decides how on_data treats the body that follows.
bool BodyCollector::on_status(long status) {
    success_ = is_success(status);
    return true;
}

bool BodyCollector::on_data(std::string_view chunk) {
    total_ += chunk.size();
    // total_ counts every byte, including bytes not kept. Past limit_ the transfer ends, and
    // over_limit is flagged only for a success status, so an oversized error body just ends short.
    if (total_ > limit_) {
        over_limit_ = success_;
        return false;
    }
    if (!success_) {
        // An error body keeps at most kErrorKeep bytes but reading continues, so the exchange
        // still ends normally with its status.
        if (body_.size() < kErrorKeep) body_.append(chunk.substr(0, kErrorKeep - body_.size()));
        return true;
    }
    body_.append(chunk);
    return true;
}

tl::expected<long, Failure> post(const Request& request, Receiver& receiver) {
    init_curl_once();
    for (const auto& header : request.headers) {
        // These checks run before any handle exists, so a bad header fails at the Send stage
        // without touching the network.
        if (!is_valid_header_name(header.name) || !is_valid_header_value(header.value))
            return failure(Stage::Send, "invalid HTTP header value for " + header.name);
    }
    // A NUL byte would cut the C string handed to libcurl short, so such a URL is refused.
    if (request.url.find('\0') != std::string::npos) return failure(Stage::Send, "URL contains a NUL byte");

    if (request.stop.stop_requested()) return given_up(0);

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return failure(Stage::Setup, "libcurl could not create a handle");
    CURL* h = easy.get();

    char error_buffer[CURL_ERROR_SIZE] = {0};
    Transfer transfer;
    transfer.easy = h;
    transfer.receiver = &receiver;

    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    // Only http and https are allowed, so the URL cannot make libcurl use any other protocol.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without signals, libcurl's timeouts do not rely on signal handlers, which matters when posts
    // run on several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    std::optional<UploadPace> pace;
    // With an answer wait, the fixed total timeout is replaced by the progress check, because a
    // long upload could outlast any single limit. pace lives in post's frame, so it outlives
    // perform.
    if (request.answer_wait) {
        pace.emplace(request.timeout, *request.answer_wait);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &*pace);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    } else {
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    }
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (request.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());

    // Chosen here rather than by libcurl, which ignores an upper-case HTTP_PROXY.
    auto parts = parse_url(request.url);
    auto proxies = proxy_from_environment(parts ? parts->scheme : std::string());
    // An empty string turns proxy use off when no variable is set, so libcurl does not choose a
    // proxy by itself.
    curl_easy_setopt(h, CURLOPT_PROXY, proxies.proxy ? proxies.proxy->c_str() : "");
    if (proxies.no_proxy) curl_easy_setopt(h, CURLOPT_NOPROXY, proxies.no_proxy->c_str());

    curl_slist* raw_list = nullptr;
    auto append = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(raw_list, line.c_str())) {
            raw_list = next;
            return true;
        }
        return false;
    };
    bool headers_ok = append("Expect:");  // no 100-continue round trip
    for (const auto& header : request.headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        headers_ok = headers_ok && append(header.value.empty() ? header.name + ";" : header.name + ": " + header.value);
    }
    // The list is owned from here on, so it is freed on every path, including the out-of-memory
    // return just below.
    std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);
    if (!headers_ok) return failure(Stage::Setup, "out of memory");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

    std::unique_ptr<curl_mime, MimeDeleter> mime;
    if (!request.form.empty()) {
        mime.reset(curl_mime_init(h));
        if (!mime) return failure(Stage::Form, "out of memory");
        if (auto error = build_form(mime.get(), request.form)) return failure(Stage::Form, *error);
        curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
    } else {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // The size is set explicitly so that a body containing NUL bytes is sent whole. POSTFIELDS
        // points at request.body, which must stay alive through perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    }

    auto rc = static_cast<CURLcode>(perform(h, request.stop));
    long status = transfer.response_code();
    // An end the receiver asked for is not an error: the status is returned, and the receiver
    // already holds whatever it kept.
    if (transfer.stopped) return status;
    // A pace expiry and a stop both end with CURLE_ABORTED_BY_CALLBACK, so the expiry is tested
    // first to report the limit that ran out.
    if (rc == CURLE_ABORTED_BY_CALLBACK && pace && pace->expired)
        return failure(status > 0 ? Stage::Read : Stage::Send, *pace->expired, status);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return given_up(status);
    if (rc != CURLE_OK) {
        std::string message = error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(rc));
        // An exception thrown by the receiver takes precedence over libcurl's own write-error
        // text.
        if (transfer.callback_error) message = *transfer.callback_error;
        return failure(status > 0 ? Stage::Read : Stage::Send, std::move(message), status);
    }
    // When the reply has no body, on_write never ran, so the status is delivered here.
    transfer.deliver_status();
    return status;
}

// The stop callback's curl_multi_wakeup and the poll of at most 1000 ms let a stop end the wait
// promptly. A stop leaves result at CURLE_ABORTED_BY_CALLBACK, and any multi-handle error is
// reported as CURLE_OUT_OF_MEMORY.
int perform(void* easy, const std::stop_token& stop) {
    if (stop.stop_requested()) return CURLE_ABORTED_BY_CALLBACK;
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    {
        // Wakes the wait below at once; ends before the handle goes.
        std::stop_callback wake(stop, [handle = multi.get()] { curl_multi_wakeup(handle); });
        int running = 1;
        while (!stop.stop_requested()) {
            CURLMcode code = curl_multi_perform(multi.get(), &running);
            if (code == CURLM_OK && running > 0) code = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            if (code != CURLM_OK) {
                result = CURLE_OUT_OF_MEMORY;
                break;
            }
            if (running > 0) continue;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
                if (message->msg == CURLMSG_DONE) result = message->data.result;
            break;
        }
    }
    // The easy handle is detached before the multi handle is cleaned up, leaving its cleanup to
    // post's deleter.
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

// Any code not listed gives an empty phrase, and status_text then shows the number alone.
std::string_view reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return {};
    }
}

// For example, 404 gives "404 Not Found" and 599 gives "599".
std::string status_text(long status) {
    std::string text = std::to_string(status);
    auto phrase = reason_phrase(status);
    if (!phrase.empty()) {
        text += ' ';
        text += phrase;
    }
    return text;
}

// A tab and every byte from space upward except DEL pass, bytes 0x80 and above included; CR, LF
// and other control bytes fail, so a value cannot start a new header line.
bool is_valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c == '\t' || (c >= 0x20 && c != 0x7F);
    });
}

// The lower-case name is tried before the upper-case one, and all_proxy applies only when no
// scheme-specific proxy is set; for example, scheme "https" with only ALL_PROXY set uses
// ALL_PROXY. An unknown or empty scheme checks only all_proxy.
ProxySettings proxy_from_environment(std::string_view scheme) {
    ProxySettings settings;
    if (scheme == "http") settings.proxy = first_env({"http_proxy", "HTTP_PROXY"});
    else if (scheme == "https") settings.proxy = first_env({"https_proxy", "HTTPS_PROXY"});
    if (!settings.proxy) settings.proxy = first_env({"all_proxy", "ALL_PROXY"});
    settings.no_proxy = first_env({"no_proxy", "NO_PROXY"});
    return settings;
}

std::optional<UrlParts> parse_url(std::string_view url) {
    // This reads the URL the same way the settings do, so the proxy choice and the endpoint check
    // agree on scheme and host.
    auto host = settings::read_url_host(url);
    if (!host) return std::nullopt;
    return UrlParts{std::move(host->scheme), std::move(host->name)};
}

}  // namespace korvala::providers::http
