#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "domain/process_stop.hpp"

// One blocking HTTP exchange on libcurl, shared by every provider client:
// whole-exchange time-out (or, for a long upload, one on its progress and
// one on the answer), proxies from the environment, header values checked
// before anything is sent, and the reply handed over piece by piece so callers
// can stop reading early.
namespace korvala::providers::http {

inline constexpr std::size_t kMaxResponseBytes = 10 * 1024 * 1024;

struct Header {
    std::string name;
    std::string value;
};

struct FormPart {
    std::string name;
    std::string data;
    std::optional<std::string> filename;
    std::optional<std::string> content_type;
    // When set, the part is this file's contents, read as the request goes
    // out (a recording of many megabytes is never held in memory) instead of `data`.
    std::optional<std::string> file_path = std::nullopt;
};

struct Request {
    std::string url;
    std::vector<Header> headers;
    std::string body;
    std::vector<FormPart> form;  // when not empty, sent as multipart/form-data instead of `body`
    std::chrono::milliseconds timeout{60'000};
    std::optional<std::string> ca_file;  // trust anchors instead of the system store
    // The exchange gives up as soon as this is stopped: the program's stop
    // unless told otherwise.
    std::stop_token stop = process_stop::token();
    // Set for an upload that may take longer than `timeout` (a recording):
    // then `timeout` only bounds a silence while it goes out (no byte moved
    // for that long) and this the wait from its end to the end of the answer.
    std::optional<std::chrono::milliseconds> answer_wait = std::nullopt;
};

enum class Stage {
    Setup,  // the client could not be made
    Form,   // the multipart form could not be built
    Send,   // nothing usable came back: no connection, TLS, time-out, bad URL or header
    Read,   // the status arrived, the body did not
};

struct Failure {
    Stage stage = Stage::Send;
    std::string message;
    long status = 0;  // set for Read
};

// Takes the reply: the status once, before any body bytes, then the body as
// it arrives. Returning false stops the exchange; that is not a failure.
class Receiver {
public:
    virtual ~Receiver() = default;
    virtual bool on_status(long status) = 0;
    virtual bool on_data(std::string_view chunk) = 0;
};

// POSTs the request and returns the reply's status.
tl::expected<long, Failure> post(const Request& request, Receiver& receiver);

inline bool is_success(long status) { return status >= 200 && status <= 299; }

// Keeps the body; past `limit` bytes it stops reading, and for a 2xx body
// reports over_limit(). Of other statuses only the first 64 KiB are kept
// (enough for any error detail).
class BodyCollector : public Receiver {
public:
    explicit BodyCollector(std::size_t limit = kMaxResponseBytes) : limit_(limit) {}
    bool on_status(long status) override;
    bool on_data(std::string_view chunk) override;

    const std::string& body() const { return body_; }
    std::string take_body() { return std::move(body_); }
    bool over_limit() const { return over_limit_; }

private:
    static constexpr std::size_t kErrorKeep = 64 * 1024;
    std::size_t limit_;
    bool success_ = false;
    bool over_limit_ = false;
    std::size_t total_ = 0;
    std::string body_;
};

// "Unauthorized" for 401; empty for a status without a registered phrase.
std::string_view reason_phrase(long status);
// "401 Unauthorized", or the bare number when there is no phrase.
std::string status_text(long status);

// Runs a prepared libcurl exchange (`easy`, a CURL handle) as
// curl_easy_perform does, but gives it up as soon as `stop` is stopped, also
// while the server is silent; the CURLcode, CURLE_ABORTED_BY_CALLBACK when
// given up.
int perform(void* easy, const std::stop_token& stop);

// Visible ASCII, blanks, tabs and bytes from 0x80 up; no control characters.
bool is_valid_header_value(std::string_view value);

struct ProxySettings {
    std::optional<std::string> proxy;
    std::optional<std::string> no_proxy;
};
// Lower-case names first, then upper case (libcurl alone skips HTTP_PROXY):
// <scheme>_proxy, ALL_PROXY, and NO_PROXY. Empty values count as unset.
ProxySettings proxy_from_environment(std::string_view scheme);

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // as settings::read_url_host writes it
};
// As libcurl itself reads the URL; none when it cannot.
std::optional<UrlParts> parse_url(std::string_view url);

}  // namespace korvala::providers::http
