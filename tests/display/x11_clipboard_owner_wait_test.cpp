// Reads from other programs that own CLIPBOARD but answer slowly or not at all.
#include <atomic>
#include <thread>

#include <X11/Xatom.h>
#include <gtest/gtest.h>

#include "infrastructure/clipboard/clipboard.hpp"
#include "platform/x11/x11_platform.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

using Clock = std::chrono::steady_clock;

// Another program's window that takes CLIPBOARD. With `serve` empty it never
// reads its events, as a hung program would; otherwise a thread of its own
// hands each request to `serve`.
class OtherOwner {
public:
    using Serve = std::function<void(Display*, const XSelectionRequestEvent&)>;

    explicit OtherOwner(Serve serve = nullptr) : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display for the owner");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
        take();
        if (serve) thread_ = std::thread([this, serve] { loop(serve); });
    }

    ~OtherOwner() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        XCloseDisplay(display_);
    }

    // Takes CLIPBOARD again, as the program does on a new copy.
    void take() {
        XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
        XSync(display_, False);
    }

private:
    void loop(const Serve& serve) {
        while (!stop_) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == SelectionRequest) serve(display_, event.xselectionrequest);
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    Display* display_;
    Window window_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

void notify(Display* d, const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(d, request.requestor, False, 0, &reply);
    XFlush(d);
}

// Answers a TARGETS request with TARGETS and UTF8_STRING; false for any other.
bool answered_targets(Display* d, const XSelectionRequestEvent& request) {
    Atom targets = XInternAtom(d, "TARGETS", False);
    if (request.target != targets) return false;
    long offered[] = {static_cast<long>(targets), static_cast<long>(XInternAtom(d, "UTF8_STRING", False))};
    XChangeProperty(d, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(offered), 2);
    notify(d, request, request.property);
    return true;
}

// Waits for the next deletion of `property` on `window` (the reader asking for more).
bool wait_for_deletion(Display* d, Window window, Atom property) {
    auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        XEvent event;
        if (XCheckTypedWindowEvent(d, window, PropertyNotify, &event) && event.xproperty.atom == property &&
            event.xproperty.state == PropertyDelete)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

class X11ClipboardOwnerWaitTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server";
        // The other owners write to readers' windows that may be gone by
        // then (a read ends as soon as it has its last piece), as real owners
        // do; their connections are not ours, so drop those errors here.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        platform::x11::initialize();
        keep_server_alive();
        board_ = platform::x11::make_clipboard_backend();
    }

    // Lets the program see an owner change before the next read.
    void await_change(std::uint64_t before) {
        auto deadline = Clock::now() + 2s;
        while (board_->change_count() == before && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
        ASSERT_NE(board_->change_count(), before) << "the owner change went unnoticed";
    }

    // The text read and how long the read took.
    std::pair<std::string, Clock::duration> timed_read() {
        auto started = Clock::now();
        std::string text = clipboard::read_text(*board_);
        return {text, Clock::now() - started};
    }

    std::shared_ptr<platform::ClipboardBackend> board_;
};

TEST_F(X11ClipboardOwnerWaitTest, HungOwnerCostsOneSecondOnceUntilTheClipboardChangesOwner) {
    auto before = board_->change_count();
    OtherOwner hung;
    await_change(before);

    // The first read gives the owner a second, then gives up on every target.
    auto [text, took] = timed_read();
    EXPECT_EQ(text, "");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1600ms);

    // The pipeline's read and the paste's saving of the old text do not wait again.
    for (int i = 0; i < 2; ++i) {
        std::tie(text, took) = timed_read();
        EXPECT_EQ(text, "");
        EXPECT_LT(took, 200ms) << "read " << i + 2 << " asked the hung owner again";
    }
    auto started = Clock::now();
    EXPECT_FALSE(clipboard::read_pasteboard_image(*board_));
    EXPECT_LT(Clock::now() - started, 200ms);

    // The same program taking the clipboard anew is asked again.
    before = board_->change_count();
    hung.take();
    await_change(before);
    std::tie(text, took) = timed_read();
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1600ms);

    // Another owner answers at once.
    xclip_copy("after the hung one");
    std::tie(text, took) = timed_read();
    EXPECT_EQ(text, "after the hung one");
    EXPECT_LT(took, 500ms);
}

TEST_F(X11ClipboardOwnerWaitTest, SlowLargeTransferSucceedsWhenEveryPieceComesInTime) {
    const std::vector<std::string> pieces = {"first piece ", "second piece ", "third piece ", "fourth piece ",
                                             "fifth piece"};
    auto serve = [&pieces](Display* d, const XSelectionRequestEvent& request) {
        if (answered_targets(d, request)) return;
        Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
        if (request.target != utf8) return notify(d, request, None);
        // INCR: each piece goes out 400 ms after the reader asked for it,
        // two seconds in all.
        XSelectInput(d, request.requestor, PropertyChangeMask);
        long size = 0;
        for (const auto& piece : pieces) size += static_cast<long>(piece.size());
        XChangeProperty(d, request.requestor, request.property, XInternAtom(d, "INCR", False), 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        notify(d, request, request.property);
        for (std::size_t i = 0; i <= pieces.size(); ++i) {
            if (!wait_for_deletion(d, request.requestor, request.property)) return;
            std::this_thread::sleep_for(400ms);
            const std::string piece = i < pieces.size() ? pieces[i] : std::string();
            XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
            XFlush(d);
        }
        XSelectInput(d, request.requestor, NoEventMask);
    };
    auto before = board_->change_count();
    OtherOwner slow(serve);
    await_change(before);

    auto [text, took] = timed_read();
    EXPECT_EQ(text, "first piece second piece third piece fourth piece fifth piece");
    EXPECT_GE(took, 2s);
}

// An owner that trickles an endless transfer: 16 bytes every 600 ms.
void trickle(Display* d, const XSelectionRequestEvent& request) {
    if (answered_targets(d, request)) return;
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XSelectInput(d, request.requestor, PropertyChangeMask);
    long size = 16;
    XChangeProperty(d, request.requestor, request.property, XInternAtom(d, "INCR", False), 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&size), 1);
    notify(d, request, request.property);
    const std::string piece(16, 'x');
    while (wait_for_deletion(d, request.requestor, request.property)) {
        std::this_thread::sleep_for(600ms);
        XChangeProperty(d, request.requestor, request.property, utf8, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        XFlush(d);
    }
}

// However the owner paces an endless transfer, a read ends by its deadline,
// at once when its caller stops it, and at once when the program stops.
TEST_F(X11ClipboardOwnerWaitTest, EndlessTransferEndsByDeadlineStopOrTheProgramsEnd) {
    auto before = board_->change_count();
    OtherOwner endless(trickle);
    await_change(before);

    auto [text, took] = timed_read();
    EXPECT_EQ(text, "");
    EXPECT_LT(took, 6s);

    // Each case takes the clipboard anew, so the owner is asked again.
    struct Case {
        const char* name;
        std::function<void(std::stop_source&)> interrupt;
    };
    const std::vector<Case> cases{
        {"the caller's stop", [](std::stop_source& stop) { stop.request_stop(); }},
        {"the program's end", [this](std::stop_source&) { board_->end_reads(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        before = board_->change_count();
        endless.take();
        await_change(before);
        std::stop_source stop;
        std::atomic<bool> done{false};
        std::thread reader([&] {
            (void)clipboard::read_text(*board_, stop.get_token());
            done = true;
        });
        std::this_thread::sleep_for(300ms);
        auto interrupted_at = Clock::now();
        c.interrupt(stop);
        while (!done && Clock::now() - interrupted_at < 5s) std::this_thread::sleep_for(5ms);
        EXPECT_LT(Clock::now() - interrupted_at, 500ms);
        reader.join();
    }
    // After the program's end, reads give nothing at once.
    auto started = Clock::now();
    EXPECT_EQ(clipboard::read_text(*board_), "");
    EXPECT_LT(Clock::now() - started, 200ms);
}

}  // namespace
}  // namespace korvala::x11_testing
