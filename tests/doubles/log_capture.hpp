#pragma once

#include <spdlog/common.h>

#include <memory>
#include <string>
#include <vector>

namespace spdlog {
class logger;
}

namespace korvala::testing {

struct LogLine {
    spdlog::level::level_enum level;
    std::string message;
};

// Makes spdlog's default logger record every line (debug included) for the
// life of the object, then puts the previous default logger back.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // Messages at exactly this level.
    std::vector<std::string> at(spdlog::level::level_enum level) const;
    // Lines whose message contains `text`.
    std::vector<LogLine> containing(const std::string& text) const;
    void clear();

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
    std::shared_ptr<spdlog::logger> previous_;
};

}  // namespace korvala::testing
