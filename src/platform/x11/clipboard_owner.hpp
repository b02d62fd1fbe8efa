#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>


#include "platform/clipboard_backend.hpp"
#include "platform/x11/selection_atoms.hpp"
#include "platform/x11/xlib_support.hpp"
#include "platform/x11/xlib.hpp"

namespace korvala::platform::x11 {

struct OwnedContents {
    enum class Kind { Text, Image } kind = Kind::Text;
    std::string bytes;
    std::string image_type;  // an image's MIME type, the one target it is offered as
};

// Owns CLIPBOARD for the process on the "clipboard-owner" thread: serves
// our contents to other clients (INCR for large ones), counts owner changes
// through XFixes and hands the contents to a clipboard manager on quit.
// One per process, started on first use; it lives as long as the process.
class ClipboardOwner {
public:
    static ClipboardOwner& instance();

    ClipboardResult<void> set(OwnedContents contents);
    // Our contents, when `owner_seen` (the selection's owner as a client
    // saw it) is our window.
    std::optional<OwnedContents> contents_if_owner(Window owner_seen);
    // 0 until the thread runs; changes with every owner change after.
    std::uint64_t change_count();
    void hand_over();

private:
    struct Command {
        enum class Kind { Set, HandOver } kind = Kind::Set;
        OwnedContents contents;
        std::promise<ClipboardResult<void>> done;
    };
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::string data;
        std::size_t offset = 0;
        Deadline last_activity;
    };
    struct HandOver {
        std::promise<ClipboardResult<void>> done;
        Deadline deadline;
    };

    ClipboardOwner() = default;
    ClipboardResult<void> ensure_started();
    ClipboardResult<void> submit(Command::Kind kind, OwnedContents contents, std::chrono::milliseconds wait);
    void loop();
    void run_commands();
    void handle(const XEvent& event);
    void take_ownership(Command& command);
    void start_hand_over(Command& command);
    void finish_hand_over(const char* how);
    Time server_time();
    void serve(const XSelectionRequestEvent& request);
    bool serve_multiple(Window requestor, Atom property);
    bool convert(Window requestor, Atom target, Atom property);
    bool put(Window requestor, Atom property, Atom type, int format, const void* data, std::size_t items);
    bool put_large(Window requestor, Atom property, Atom type, std::string data);
    void continue_transfer(const XPropertyEvent& event);
    void drop_stale_transfers();
    std::vector<Atom> offered_targets() const;

    std::mutex start_mutex_;
    std::atomic<bool> started_{false};
    DisplayPtr display_;
    Window window_ = 0;
    std::unique_ptr<SelectionAtoms> atoms_;
    int wake_fd_ = -1;
    int xfixes_event_base_ = -1;
    std::size_t chunk_size_ = 0;
    std::thread thread_;

    std::mutex commands_mutex_;
    std::deque<std::shared_ptr<Command>> commands_;

    mutable std::mutex contents_mutex_;
    std::optional<OwnedContents> contents_;  // set while we own CLIPBOARD
    Atom image_target_ = None;               // the image's type, on the owner thread only
    std::atomic<Window> owner_window_{0};
    Time own_time_ = CurrentTime;

    std::atomic<std::uint64_t> changes_{0};
    std::vector<Transfer> transfers_;
    std::optional<HandOver> hand_over_;
};

}  // namespace korvala::platform::x11
