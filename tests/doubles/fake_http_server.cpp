/*
 * Wraps a cpp-httplib server, plain or TLS with the test CA's certificate and key, that runs on
 * its own thread on a free loopback port. The post, get and refuse_tunnels handlers copy each
 * request's method, target and headers (and, for POSTs, its body or multipart fields) into a
 * RecordedRequest. They append it under mutex_ before the test's handler sees it. mutex_ also
 * guards the longest body wait and the stopping_ flag. stall waits on stopping_cv_, so the
 * destructor's notify cuts short every pacing pause and reply gap before the server is stopped and
 * its thread joined.
 */
#include "doubles/fake_http_server.hpp"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <stdexcept>

#include "doubles/test_ca.hpp"

namespace korvala::testing {

// Only names of equal length match, compared without case: "Content-Type" matches "content-type",
// but a prefix such as "Content" does not.
bool RecordedRequest::has_header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return true;
    return false;
}

// An empty result is also what a header present with an empty value gives, so has_header is the
// way to tell the two apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
    return {};
}

FakeHttpServer::FakeHttpServer(Scheme scheme) : scheme_(scheme) {
    // HTTPS loads the shared test CA's certificate and key files, so a client must trust that CA
    // to connect.
    if (scheme == Scheme::Https) {
        const auto& ca = test_ca();
        server_ = std::make_unique<httplib::SSLServer>(ca.cert_file.c_str(), ca.key_file.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    // is_valid is false when the server could not be built (for SSLServer, its TLS context), and a
    // broken server is reported here rather than at bind or connect.
    if (!server_->is_valid()) throw std::runtime_error("fake server could not be set up");
}

FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // The flag is set under the lock so that a stall which has just checked its predicate
        // cannot miss the notify and sleep out its full limit.
        stopping_ = true;
    }
    stopping_cv_.notify_all();
    // Stalls are woken first; a handler still paused or hanging would keep its connection busy and
    // delay the join below.
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

void FakeHttpServer::post(const std::string& pattern, Handler handler) {
    // The content-reader form lets the body be read piece by piece as it arrives, which is what
    // makes pacing possible; the test's handler runs only after the whole body has been read.
    server_->Post(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);
        // Bytes read since the last pause carry over between pieces. Example: with 1000-byte
        // pacing, pieces of 600 and 600 give no pause after the first (600) and one pause after
        // the second (1200, leaving 200).
        std::size_t unpaced = 0;
        auto last_piece = std::chrono::steady_clock::now();
        // The wait is measured from the end of the previous piece, after its pauses, so the
        // server's own stalls are not counted in longest_wait_; the first piece is measured from
        // the handler's start.
        auto pace = [&](size_t length) {
            if (paced_bytes_ == 0) return;
            const auto now = std::chrono::steady_clock::now();
            {
                std::lock_guard lock(mutex_);
                longest_wait_ = std::max(longest_wait_,
                                         std::chrono::duration_cast<std::chrono::milliseconds>(now - last_piece));
            }
            for (unpaced += length; unpaced >= paced_bytes_; unpaced -= paced_bytes_) stall(pause_);
            last_piece = std::chrono::steady_clock::now();
        };
        // Multipart bodies arrive as field headers followed by content pieces, and each piece is
        // appended to the latest field, so body stays empty for these requests.
        if (req.is_multipart_form_data()) {
            reader(
                [&](const httplib::MultipartFormData& field) {
                    recorded.parts.push_back({field.name, field.filename, field.content_type, {}});
                    return true;
                },
                [&](const char* data, size_t length) {
                    recorded.parts.back().content.append(data, length);
                    pace(length);
                    return true;
                });
        } else {
            reader([&](const char* data, size_t length) {
                recorded.body.append(data, length);
                pace(length);
                return true;
            });
        }
        // The request is recorded before the handler runs, so the handler can already find it in
        // requests().
        record(recorded);
        handler(recorded, res);
    });
}

void FakeHttpServer::get(const std::string& pattern, Handler handler) {
    // GET handlers take no body reader: only the method, target and headers are recorded, and no
    // pacing applies.
    server_->Get(pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);
        record(recorded);
        handler(recorded, res);
    });
}

void FakeHttpServer::refuse_tunnels() {
    // Anything but CONNECT is returned as Unhandled, so the registered GET and POST routes still
    // apply to it.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "CONNECT") return httplib::Server::HandlerResponse::Unhandled;
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        for (const auto& [key, value] : req.headers) recorded.headers.emplace_back(key, value);
        record(std::move(recorded));
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
}

// Request threads read these two fields without mutex_, so they must be set before start().
void FakeHttpServer::pace_reading(std::size_t bytes, std::chrono::milliseconds pause) {
    paced_bytes_ = bytes;
    pause_ = pause;
    // A fixed receive buffer: grown by the kernel it could take in the whole
    // upload before the pace begins to tell.
    server_->set_socket_options([](int sock) {
        // This callback replaces the library's default socket options, so those are applied first.
        httplib::default_socket_options(sock);
        int size = 256 * 1024;
        ::setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    });
}

void FakeHttpServer::start() {
    // Binds to loopback only, with the system choosing the port; zero or less means binding
    // failed.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("fake server could not bind");
    // listen_after_bind blocks in the accept loop until stop(), so it gets its own thread.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most about one second (500 tries of 2 ms) for the loop to run, and returns without
    // an error even if it never does.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

std::string FakeHttpServer::url() const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Returns a copy, so the caller can read it while handler threads keep appending.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeHttpServer::record(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::chrono::milliseconds FakeHttpServer::longest_wait_for_body() const {
    std::lock_guard lock(mutex_);
    return longest_wait_;
}

void FakeHttpServer::stall(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns early when stopping_ is or becomes true, so no pause outlasts the destructor's
    // notify.
    stopping_cv_.wait_for(lock, limit, [this] { return stopping_; });
}

void FakeHttpServer::reply_in_pieces(httplib::Response& response, std::vector<std::string> pieces,
                                     const std::string& content_type, std::chrono::milliseconds gap,
                                     std::chrono::milliseconds hang) {
    // The provider ignores the offset and writes every piece in one call; a failed write (the
    // client went away) aborts the reply. Example: pieces {"a", "b"} with a 30 ms gap write "a",
    // wait 30 ms, write "b", wait 30 ms, then wait for hang, then end the body.
    response.set_chunked_content_provider(
        content_type, [this, pieces = std::move(pieces), gap, hang](size_t, httplib::DataSink& sink) {
            for (const auto& piece : pieces) {
                if (!sink.write(piece.data(), piece.size())) return false;
                stall(gap);
            }
            if (hang.count() > 0) stall(hang);
            sink.done();
            return true;
        });
}

}  // namespace korvala::testing
