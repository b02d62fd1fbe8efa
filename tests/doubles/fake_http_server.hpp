#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "doubles/httplib_tls.hpp"

namespace korvala::testing {

struct RecordedPart {
    std::string name;
    std::string filename;
    std::string content_type;
    std::string content;
};

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: a path, an absolute URL (to a proxy) or host:port (CONNECT)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;                 // empty for multipart requests
    std::vector<RecordedPart> parts;  // multipart fields, in the order sent

    bool has_header(std::string_view name) const;
    // The first value of a header (names compared without case); empty when absent.
    std::string header(std::string_view name) const;
};

// A loopback HTTP(S) server on 127.0.0.1 with a free port, for tests of
// clients. Handlers are registered before start(); every request they see
// is recorded. HTTPS uses the test CA's server certificate.
class FakeHttpServer {
public:
    enum class Scheme { Http, Https };
    using Handler = std::function<void(const RecordedRequest&, httplib::Response&)>;

    explicit FakeHttpServer(Scheme scheme = Scheme::Http);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // `pattern` is a regular expression over the path (or the whole target).
    void post(const std::string& pattern, Handler handler);
    void get(const std::string& pattern, Handler handler);
    // Records CONNECT requests (a proxy asked for a tunnel) and refuses them with 403.
    void refuse_tunnels();
    void start();

    std::string url() const;  // "http://127.0.0.1:<port>" or "https://..."
    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;

    // Takes POST bodies as a server on a slow link does: a pause after every
    // `bytes` read, through a small receive buffer. Set before start().
    void pace_reading(std::size_t bytes, std::chrono::milliseconds pause);
    // The longest wait of a paced read for the next piece of a body (its own
    // pauses left out): a long one means the client sent nothing meanwhile.
    std::chrono::milliseconds longest_wait_for_body() const;

    // Waits for `limit`, or less when the server is shutting down.
    void stall(std::chrono::milliseconds limit);

    // Replies with the body in separate pieces (chunked transfer), pausing
    // `gap` after each; `hang` more after the last piece before the end.
    void reply_in_pieces(httplib::Response& response, std::vector<std::string> pieces, const std::string& content_type,
                         std::chrono::milliseconds gap = std::chrono::milliseconds(30),
                         std::chrono::milliseconds hang = std::chrono::milliseconds(0));

private:
    void record(RecordedRequest request);

    Scheme scheme_;
    std::size_t paced_bytes_ = 0;  // 0: read as fast as the body comes
    std::chrono::milliseconds pause_{0};
    std::chrono::milliseconds longest_wait_{0};  // under mutex_
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopping_cv_;
    bool stopping_ = false;
    std::vector<RecordedRequest> requests_;
};

}  // namespace korvala::testing
