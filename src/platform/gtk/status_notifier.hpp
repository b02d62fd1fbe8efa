#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gtk/main_queue.hpp"
#include "platform/windows.hpp"

namespace korvala::platform::gtk {

struct IconPixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> argb;  // ARGB32 in network byte order, row by row
};

// A PNG as StatusNotifierItem pixmap data; none when it cannot be read.
std::optional<IconPixels> icon_pixels_from_png(const std::string& png);

// The status-bar item as a StatusNotifierItem on the session bus, with its
// menu exported through libdbusmenu. A left click arrives as Activate; the
// item works (and can be called over D-Bus) even when no watcher runs.
class StatusNotifier final : public StatusItem {
public:
    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";

    StatusNotifier(std::shared_ptr<MainQueue> queue, std::string id, std::string title, std::string icon_png);
    ~StatusNotifier() override;
    StatusNotifier(const StatusNotifier&) = delete;
    StatusNotifier& operator=(const StatusNotifier&) = delete;

    // Once; false when there is no session bus or the item cannot be exported.
    bool build(const StatusItemSpec& spec) override;

    // Gives the item's bus name back at once (the program is ending); the
    // panel drops the item. Safe inside the item's own handlers.
    void withdraw();

    // org.kde.StatusNotifierItem-<pid>-1
    std::string bus_name() const;

private:
    struct State;
    std::shared_ptr<MainQueue> queue_;
    std::unique_ptr<State> state_;
};

}  // namespace korvala::platform::gtk
