// Other X clients for the real-program tests, as a session may hold them:
//
//   incr-owner PIECE_BYTES INTERVAL_MS
//       owns CLIPBOARD and answers every request for data with an INCR
//       transfer that never ends: a piece of PIECE_BYTES each time the
//       requestor takes the last one, INTERVAL_MS later;
//   manager RECORD_FILE
//       a clipboard manager: owns CLIPBOARD_MANAGER; on SAVE_TARGETS it
//       appends "SAVE_TARGETS <the clipboard's text>" to RECORD_FILE, takes
//       CLIPBOARD over and serves the text it copied.
//
// Prints "ready" once it owns its selection; runs until killed.
#include <poll.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Display connection and the one hidden 1x1 window shared by every function here; main sets both
// before either mode runs, and the window is the owner of every selection this peer takes and the
// target of its own conversions.
Display* display = nullptr;
Window window = 0;

// Interns with only_if_exists set to False, so a name the server has not seen yet gets a new atom
// rather than None.
Atom atom(const char* name) { return XInternAtom(display, name, False); }

// Ends one request with a SelectionNotify to the requestor; a property of None tells it the
// conversion was refused. The flush pushes the event out now instead of leaving it in Xlib's
// buffer until the next round trip.
void reply(const XSelectionRequestEvent& request, bool ok) {
    XSelectionEvent event{};
    event.type = SelectionNotify;
    event.requestor = request.requestor;
    event.selection = request.selection;
    event.target = request.target;
    event.time = request.time;
    event.property = ok ? request.property : None;
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&event));
    XFlush(display);
}

// Xlib takes format-32 property data as an array of long, so the Atoms are copied into longs
// before being written as an ATOM list.
void put_targets(const XSelectionRequestEvent& request, const std::vector<Atom>& offered) {
    std::vector<long> items(offered.begin(), offered.end());
    XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

// The sync makes the server handle the ownership request before the owner is read back; false
// means the window did not end up as owner.
bool own(Atom selection) {
    XSetSelectionOwner(display, selection, window, CurrentTime);
    XSync(display, False);
    return XGetSelectionOwner(display, selection) == window;
}

// Polls the socket only when Xlib's queue is empty, because events already read into the queue
// would not make the socket readable and poll would sleep the full timeout with work pending.
void wait_for_events(int timeout_ms) {
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    if (XPending(display) == 0) poll(&fd, 1, timeout_ms);
}

// Answers TARGETS directly and every other target with an INCR transfer that is recorded in
// transfers and never removed. A PropertyDelete by the requestor on that property schedules the
// next piece interval_ms later. Each piece is piece_bytes long, so the zero-length piece that
// would end the transfer is never sent.
int incr_owner(std::size_t piece_bytes, int interval_ms) {
    const Atom clipboard = atom("CLIPBOARD"), targets = atom("TARGETS"), incr = atom("INCR");
    const std::vector<Atom> offered{targets, atom("UTF8_STRING"), XA_STRING, atom("image/png")};
    // One record per started INCR transfer, matched to later PropertyNotify events by requestor
    // window and property.
    struct Transfer {
        Window requestor;
        Atom property, type;
        std::optional<Clock::time_point> next;  // when the next piece goes out
    };
    std::vector<Transfer> transfers;
    const std::string piece(piece_bytes, 'x');
    if (!own(clipboard)) return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                const auto& request = event.xselectionrequest;
                if (request.target == targets) {
                    put_targets(request, offered);
                    reply(request, true);
                    continue;
                }
                // Without PropertyChangeMask on the requestor's window this client would never see
                // it delete the property, and no piece would ever be scheduled.
                XSelectInput(display, request.requestor, PropertyChangeMask);
                // The size announced with INCR is 1024 whatever piece_bytes is.
                long announced = 1024;
                XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&announced), 1);
                // next starts empty: nothing is sent until the requestor deletes the INCR
                // property, which is how it asks for the first piece.
                transfers.push_back({request.requestor, request.property, request.target, std::nullopt});
                reply(request, true);
            } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
                // Matches on both window and property, so several transfers to one requestor on
                // different properties are clocked separately; a delete that matches no record is
                // ignored.
                for (auto& t : transfers)
                    if (t.requestor == event.xproperty.window && t.property == event.xproperty.atom)
                        t.next = Clock::now() + std::chrono::milliseconds(interval_ms);
            }
        }
        for (auto& t : transfers) {
            // Resetting before writing means one deletion yields exactly one piece; the next piece
            // waits for the next deletion.
            if (!t.next || Clock::now() < *t.next) continue;
            t.next.reset();
            // Written as 8-bit data under the type the request named, for example UTF8_STRING, and
            // always of piece.size() 'x' bytes.
            XChangeProperty(display, t.requestor, t.property, t.type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        }
        // Flushes the pieces just written and waits for the server, so the requestor can see them
        // before this client sleeps.
        XSync(display, False);
        // With a nonzero interval, waking every 20 ms sends a due piece within about 20 ms of its
        // time. With interval 0, next is set to now when the event arrives, so the piece goes out
        // in the same pass and a 1 s sleep loses nothing.
        wait_for_events(interval_ms > 0 ? 20 : 1000);
    }
}

// Converts CLIPBOARD to UTF8_STRING into PEER_COPY on this window and waits up to 2 s for the
// answer, giving nullopt on refusal or timeout. XCheckTypedWindowEvent removes only the
// SelectionNotify, so SelectionRequests that arrive meanwhile stay queued for manager's loop.
std::optional<std::string> fetch_clipboard_text() {
    const Atom property = atom("PEER_COPY");
    XConvertSelection(display, atom("CLIPBOARD"), atom("UTF8_STRING"), property, window, CurrentTime);
    XFlush(display);
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        XEvent event;
        if (XCheckTypedWindowEvent(display, window, SelectionNotify, &event)) {
            // None means the owner refused the conversion, or no client owned CLIPBOARD.
            if (event.xselection.property == None) return std::nullopt;
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            // The length is counted in 32-bit units, so up to 4 MiB is read. Passing True deletes
            // PEER_COPY after the read, so the next fetch starts without it.
            XGetWindowProperty(display, window, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data);
            // For 8-bit data, count is the byte count; a missing property gives an empty string.
            std::string text(data ? reinterpret_cast<char*>(data) : "", data ? count : 0);
            if (data) XFree(data);
            return text;
        }
        if (Clock::now() > deadline) return std::nullopt;
        wait_for_events(50);
    }
}

// Owns CLIPBOARD_MANAGER and, on a SAVE_TARGETS request, copies the clipboard text, logs it, then
// takes CLIPBOARD itself. Until some text has been saved, every CLIPBOARD request is refused.
int manager(const char* record_file) {
    const Atom clipboard = atom("CLIPBOARD"), manager_selection = atom("CLIPBOARD_MANAGER");
    const Atom save_targets = atom("SAVE_TARGETS"), targets = atom("TARGETS"), utf8 = atom("UTF8_STRING");
    std::optional<std::string> saved;
    if (!own(manager_selection)) return 1;
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionRequest) continue;
            const auto& request = event.xselectionrequest;
            if (request.selection == manager_selection && request.target == save_targets) {
                // Blocks the loop for up to 2 s while the current CLIPBOARD owner answers.
                saved = fetch_clipboard_text();
                // A line is appended even when the fetch failed, as "SAVE_TARGETS " with nothing
                // after it. The stream is a temporary, so each line is written and closed before
                // the reply goes out.
                std::ofstream(record_file, std::ios::app) << "SAVE_TARGETS " << saved.value_or("") << "\n";
                // CLIPBOARD is taken only when text was copied; whether the takeover succeeded is
                // not checked.
                if (saved) own(clipboard);
                // The SAVE_TARGETS request is answered as successful whether or not the fetch
                // worked.
                reply(request, true);
            } else if (request.selection == clipboard && saved && request.target == targets) {
                put_targets(request, {targets, utf8, XA_STRING});
                reply(request, true);
            } else if (request.selection == clipboard && saved && (request.target == utf8 || request.target == XA_STRING)) {
                // Serves the saved bytes unchanged under whichever of the two text types was asked
                // for.
                XChangeProperty(display, request.requestor, request.property, request.target, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(saved->data()), static_cast<int>(saved->size()));
                reply(request, true);
            } else {
                // Refuses every other request, including CLIPBOARD requests before any save and
                // targets not listed in TARGETS.
                reply(request, false);
            }
        }
        // Wakes at least once a second even with no events.
        wait_for_events(1000);
    }
}

}  // namespace

// Exit codes: 1 when the display cannot be opened or the selection cannot be taken, 2 for bad
// arguments.
int main(int argc, char** argv) {
    display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    // Also queues PropertyNotify events for this peer's own window; both loops pass over any that
    // match no transfer.
    XSelectInput(display, window, PropertyChangeMask);
    // Arguments are matched by exact count. strtoul and atoi give 0 for text that is not a number.
    if (argc == 4 && std::strcmp(argv[1], "incr-owner") == 0)
        return incr_owner(std::strtoul(argv[2], nullptr, 10), std::atoi(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "manager") == 0) return manager(argv[2]);
    std::fprintf(stderr, "usage: %s incr-owner PIECE_BYTES INTERVAL_MS | manager RECORD_FILE\n", argv[0]);
    return 2;
}
