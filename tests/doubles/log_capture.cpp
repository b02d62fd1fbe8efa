/*
 * Sends spdlog's default logger to an in-memory sink for as long as the object lives. The
 * constructor saves the old default and installs a trace-level logger over the sink, and the
 * destructor puts the saved one back. Each query copies the captured lines under the sink's mutex
 * and then filters that copy.
 */
#include "doubles/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <mutex>

namespace korvala::testing {

struct LogCapture::Sink final : spdlog::sinks::base_sink<std::mutex> {
    std::vector<LogLine> lines;  // guarded by the sink's own mutex

    std::vector<LogLine> copy() {
        std::lock_guard lock(mutex_);
        return lines;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        lines.clear();
    }

protected:
    // base_sink calls this with its mutex_ already held, so push_back needs no lock of its own;
    // copy and reset take that same mutex.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back({msg.level, std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    // Trace is the lowest level, so every message, debug and trace included, passes the logger's
    // filter.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
}

LogCapture::~LogCapture() {
    spdlog::set_default_logger(previous_);
}

std::vector<LogLine> LogCapture::lines() const {
    return sink_->copy();
}

std::vector<std::string> LogCapture::at(spdlog::level::level_enum level) const {
    std::vector<std::string> out;
    for (auto& line : sink_->copy())
        if (line.level == level) out.push_back(line.message);
    return out;
}

std::vector<LogLine> LogCapture::containing(const std::string& text) const {
    std::vector<LogLine> out;
    for (auto& line : sink_->copy())
        if (line.message.find(text) != std::string::npos) out.push_back(line);
    return out;
}

void LogCapture::clear() {
    sink_->reset();
}

}  // namespace korvala::testing
