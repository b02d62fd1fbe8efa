/*
 * Checks that the X11 clipboard backend's hand_over leaves our clipboard text with a clipboard
 * manager. FakeClipboardManager owns CLIPBOARD_MANAGER on a display connection of its own and
 * serves requests on its own thread. On SAVE_TARGETS it fetches CLIPBOARD as UTF8_STRING from the
 * current owner, keeps the text under a mutex, takes CLIPBOARD over, and then serves that text to
 * later UTF8_STRING requests. The test hands over once with no manager, then once with one, and
 * checks that other clients and our own backend read the text from the manager.
 */
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/clipboard/clipboard.hpp"
#include "platform/x11/x11_platform.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

// A clipboard manager as desktops run one: on SAVE_TARGETS it copies the
// clipboard's text and takes CLIPBOARD over.
class FakeClipboardManager {
public:
    // It throws if the display or the wake pipe cannot be opened. XSync makes sure the server has
    // recorded the CLIPBOARD_MANAGER ownership before the loop thread starts and before the test
    // goes on.
    FakeClipboardManager() : display_(XOpenDisplay(nullptr)) {
        if (!display_ || pipe(wake_) != 0) throw std::runtime_error("cannot set up the clipboard manager");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(display_, window_, PropertyChangeMask);
        manager_ = atom("CLIPBOARD_MANAGER");
        clipboard_ = atom("CLIPBOARD");
        XSetSelectionOwner(display_, manager_, window_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { loop(); });
    }
    // A byte on the wake pipe ends loop. The join comes before XCloseDisplay, so the thread never
    // touches a closed display.
    ~FakeClipboardManager() {
        (void)!write(wake_[1], "x", 1);
        thread_.join();
        XCloseDisplay(display_);
        close(wake_[0]);
        close(wake_[1]);
    }

    // Returns a copy taken under the lock, because the loop thread writes saved_.
    std::optional<std::string> saved() {
        std::lock_guard lock(mutex_);
        return saved_;
    }
    Window window() const { return window_; }

private:
    Atom atom(const char* name) { return XInternAtom(display_, name, False); }

    // Pending events are drained before poll, because Xlib may already hold events read off the
    // socket that poll would not report. poll blocks with no timeout until the X socket or the
    // wake pipe is readable.
    void loop() {
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) answer(event.xselectionrequest);
            }
            pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            poll(fds, 2, -1);
            if (fds[1].revents & POLLIN) return;
        }
    }

    // It runs on the loop thread inside answer and waits for SelectionNotify itself, without a
    // timeout. Events that arrive in between are thrown away. The property is read in one request,
    // up to 1 << 20 32-bit units, and deleted by that read.
    std::optional<std::string> fetch_text() {
        Atom property = atom("MANAGER_COPY");
        XConvertSelection(display_, clipboard_, atom("UTF8_STRING"), property, window_, CurrentTime);
        XEvent event;
        do {
            XNextEvent(display_, &event);  // the owner answers promptly
        } while (event.type != SelectionNotify);
        if (event.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string text(reinterpret_cast<char*>(data), count);
        XFree(data);
        return text;
    }

    // The reply's property stays None, which tells the requestor no, for everything except the two
    // handled cases. On SAVE_TARGETS, CLIPBOARD is taken before the success reply is sent on the
    // same connection, so the manager already owns it when the requestor learns the save is done.
    void answer(const XSelectionRequestEvent& request) {
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.selection == manager_ && request.target == atom("SAVE_TARGETS")) {
            auto text = fetch_text();
            {
                std::lock_guard lock(mutex_);
                saved_ = text;
            }
            XSetSelectionOwner(display_, clipboard_, window_, CurrentTime);
            reply.property = request.property;
        } else if (request.selection == clipboard_ && request.target == atom("UTF8_STRING")) {
            // Serves the saved text, or an empty string if nothing was saved, as 8-bit data.
            auto text = saved().value_or("");
            XChangeProperty(display_, request.requestor, request.property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
            reply.property = request.property;
        }
        XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(display_);
    }

    Display* display_;
    Window window_ = 0;
    Atom manager_ = None, clipboard_ = None;
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::mutex mutex_;
    std::optional<std::string> saved_;
};

TEST(X11ClipboardManagerTest, OurClipboardOutlivesUsThroughTheManager) {
    if (!have_display()) GTEST_SKIP() << "needs an X server";
    platform::x11::initialize();
    keep_server_alive();
    auto board = platform::x11::make_clipboard_backend();

    clipboard::write_text(*board, "an answer left in the clipboard");
    auto before = std::chrono::steady_clock::now();
    // With no CLIPBOARD_MANAGER owner yet, the first hand_over is expected to return within 500
    // ms.
    board->hand_over();  // nobody to hand to: returns at once
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    FakeClipboardManager manager;
    before = std::chrono::steady_clock::now();
    board->hand_over();
    // With the manager present, hand_over must finish its round trip (SAVE_TARGETS, then the
    // manager fetching our text) within 1.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1500ms);
    EXPECT_EQ(manager.saved(), "an answer left in the clipboard");
    // By now the manager owns CLIPBOARD, so xclip and our own read are both served from its copy.
    EXPECT_EQ(xclip_paste(), "an answer left in the clipboard");
    EXPECT_EQ(clipboard::read_text(*board), "an answer left in the clipboard");
}

}  // namespace
}  // namespace korvala::x11_testing
