#pragma once

#include <atomic>

#include "platform/input_source.hpp"

namespace korvala::platform::x11 {

// XRecord on connections of its own: sees every key and button of the
// desktop without grabbing anything.
class RecordInputSource final : public InputSource {
public:
    RecordInputSource();
    ~RecordInputSource() override;
    RecordInputSource(const RecordInputSource&) = delete;
    RecordInputSource& operator=(const RecordInputSource&) = delete;

    Result<void> run(const Handler& handler, const std::function<void()>& ready) override;
    void shutdown() override;

private:
    int wake_fd_ = -1;
    std::atomic<bool> shutting_down_{false};
};

}  // namespace korvala::platform::x11
