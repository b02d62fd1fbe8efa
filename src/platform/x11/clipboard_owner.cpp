#include "platform/x11/clipboard_owner.hpp"

#include <algorithm>

#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

namespace korvala::platform::x11 {
namespace {

using std::chrono::steady_clock;
constexpr auto kTransferTimeout = std::chrono::seconds(5);
constexpr auto kHandOverTimeout = std::chrono::seconds(2);
constexpr auto kCommandTimeout = std::chrono::seconds(3);
constexpr std::size_t kMaxChunk = 256 * 1024;

ClipboardError unavailable(std::string message) { return {ClipboardFailure::Unavailable, std::move(message)}; }

struct PropertyMatch {
    Window window;
    Atom atom;
};

Bool is_property_change(Display*, XEvent* event, XPointer arg) {
    auto* match = reinterpret_cast<PropertyMatch*>(arg);
    return event->type == PropertyNotify && event->xproperty.window == match->window &&
           event->xproperty.atom == match->atom;
}

}  // namespace

ClipboardOwner& ClipboardOwner::instance() {
    // Never destroyed: the thread serves other clients until the process ends.
    static ClipboardOwner* owner = new ClipboardOwner();
    return *owner;
}

ClipboardResult<void> ClipboardOwner::ensure_started() {
    if (started_) return {};
    std::lock_guard lock(start_mutex_);
    if (started_) return {};
    auto display = open_display();
    if (!display) return tl::unexpected(unavailable(display.error().message));
    Display* d = display->get();
    int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) return tl::unexpected(unavailable("cannot create an event descriptor"));

    atoms_ = std::make_unique<SelectionAtoms>(d);
    window_ = XCreateSimpleWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, window_, PropertyChangeMask);
    int error_base = 0;
    if (XFixesQueryExtension(d, &xfixes_event_base_, &error_base)) {
        XFixesSelectSelectionInput(d, DefaultRootWindow(d), atoms_->clipboard,
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        xfixes_event_base_ = -1;
        spdlog::warn("The X server has no XFIXES extension; clipboard changes go unnoticed");
    }
    long max_request = XExtendedMaxRequestSize(d) ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
    chunk_size_ = std::min<std::size_t>(kMaxChunk, static_cast<std::size_t>(max_request) * 4 - 256);
    XSync(d, False);

    display_ = std::move(*display);
    wake_fd_ = fd;
    try {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "clipboard-owner");
            loop();
        });
    } catch (const std::system_error& e) {
        return tl::unexpected(unavailable(std::string("cannot start the clipboard thread: ") + e.what()));
    }
    thread_.detach();
    started_ = true;
    return {};
}

ClipboardResult<void> ClipboardOwner::submit(Command::Kind kind, OwnedContents contents,
                                             std::chrono::milliseconds wait) {
    auto command = std::make_shared<Command>();
    command->kind = kind;
    command->contents = std::move(contents);
    auto done = command->done.get_future();
    {
        std::lock_guard lock(commands_mutex_);
        commands_.push_back(command);
    }
    eventfd_write(wake_fd_, 1);
    if (done.wait_for(wait) != std::future_status::ready)
        return tl::unexpected(unavailable("the clipboard thread did not answer"));
    return done.get();
}

ClipboardResult<void> ClipboardOwner::set(OwnedContents contents) {
    if (auto started = ensure_started(); !started) return started;
    return submit(Command::Kind::Set, std::move(contents), kCommandTimeout);
}

void ClipboardOwner::hand_over() {
    if (!started_) return;
    (void)submit(Command::Kind::HandOver, {}, std::chrono::duration_cast<std::chrono::milliseconds>(kCommandTimeout));
}

std::optional<OwnedContents> ClipboardOwner::contents_if_owner(Window owner_seen) {
    if (!started_ || owner_seen != owner_window_) return std::nullopt;
    std::lock_guard lock(contents_mutex_);
    return contents_;
}

std::uint64_t ClipboardOwner::change_count() {
    (void)ensure_started();
    return changes_;
}

void ClipboardOwner::loop() {
    Display* d = display_.get();
    for (;;) {
        try {
            run_commands();
            while (XPending(d) > 0) {
                XEvent event;
                XNextEvent(d, &event);
                handle(event);
            }
            if (hand_over_ && steady_clock::now() >= hand_over_->deadline) finish_hand_over("timed out");
            drop_stale_transfers();
        } catch (const std::exception& e) {
            spdlog::error("Clipboard thread: {}", e.what());
        } catch (...) {
            spdlog::error("Clipboard thread: unknown failure");
        }
        wait_readable(d, wake_fd_, transfers_.empty() && !hand_over_ ? -1 : 100);
    }
}

void ClipboardOwner::run_commands() {
    std::deque<std::shared_ptr<Command>> pending;
    {
        std::lock_guard lock(commands_mutex_);
        pending.swap(commands_);
    }
    for (auto& command : pending) {
        if (command->kind == Command::Kind::Set) take_ownership(*command);
        else start_hand_over(*command);
    }
}

Time ClipboardOwner::server_time() {
    // A zero-length append makes the server stamp a PropertyNotify for us.
    Display* d = display_.get();
    PropertyMatch match{window_, atoms_->stamp_property};
    XChangeProperty(d, window_, match.atom, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XEvent event;
    XIfEvent(d, &event, is_property_change, reinterpret_cast<XPointer>(&match));
    return event.xproperty.time;
}

void ClipboardOwner::take_ownership(Command& command) {
    Display* d = display_.get();
    Atom image_target = command.contents.kind == OwnedContents::Kind::Image
                            ? intern(d, command.contents.image_type.c_str())
                            : None;
    Time time = server_time();
    XSetSelectionOwner(d, atoms_->clipboard, window_, time);
    if (XGetSelectionOwner(d, atoms_->clipboard) != window_) {
        command.done.set_value(tl::unexpected(ClipboardError{ClipboardFailure::Refused, "the X server kept another owner"}));
        return;
    }
    {
        std::lock_guard lock(contents_mutex_);
        contents_ = std::move(command.contents);
    }
    image_target_ = image_target;
    own_time_ = time;
    owner_window_ = window_;
    command.done.set_value({});
}

void ClipboardOwner::handle(const XEvent& event) {
    if (xfixes_event_base_ >= 0 && event.type == xfixes_event_base_ + XFixesSelectionNotify) {
        ++changes_;
        return;
    }
    switch (event.type) {
    case SelectionRequest:
        serve(event.xselectionrequest);
        break;
    case SelectionClear:
        if (event.xselectionclear.selection == atoms_->clipboard && event.xselectionclear.time >= own_time_) {
            std::lock_guard lock(contents_mutex_);
            contents_.reset();
        }
        break;
    case PropertyNotify:
        if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
        break;
    case SelectionNotify:
        if (event.xselection.selection == atoms_->clipboard_manager && hand_over_)
            finish_hand_over(event.xselection.property == None ? "refused" : "done");
        break;
    default:
        break;
    }
}

std::vector<Atom> ClipboardOwner::offered_targets() const {
    std::vector<Atom> targets{atoms_->targets, atoms_->timestamp, atoms_->multiple};
    std::lock_guard lock(contents_mutex_);
    if (!contents_) return targets;
    if (contents_->kind == OwnedContents::Kind::Text) {
        targets.insert(targets.end(), {atoms_->utf8_string, atoms_->text_plain_utf8, atoms_->string, atoms_->text,
                                       atoms_->text_plain});
    } else {
        targets.push_back(image_target_);
    }
    return targets;
}

void ClipboardOwner::serve(const XSelectionRequestEvent& request) {
    Display* d = display_.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = d;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;
    // Clients from before ICCCM 2 leave the property out.
    Atom property = request.property != None ? request.property : request.target;
    bool owned = false;
    {
        std::lock_guard lock(contents_mutex_);
        owned = contents_.has_value();
    }
    bool in_time = request.time == CurrentTime || request.time >= own_time_;
    if (owned && in_time && request.selection == atoms_->clipboard) {
        bool ok = false;
        if (request.target == atoms_->multiple) {
            ok = serve_multiple(request.requestor, property);
        } else {
            ok = convert(request.requestor, request.target, property);
        }
        if (ok) reply.property = property;
    }
    ErrorTrap trap(d);
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    trap.sync();
}

bool ClipboardOwner::serve_multiple(Window requestor, Atom property) {
    Display* d = display_.get();
    ErrorTrap trap(d);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* raw = nullptr;
    if (XGetWindowProperty(d, requestor, property, 0, 0x1FFFFFFF, False, AnyPropertyType, &type, &format, &count,
                           &after, &raw) != Success ||
        trap.sync() != 0 || !raw || format != 32) {
        if (raw) XFree(raw);
        return false;
    }
    std::vector<long> pairs(reinterpret_cast<long*>(raw), reinterpret_cast<long*>(raw) + count);
    XFree(raw);
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        if (!convert(requestor, static_cast<Atom>(pairs[i]), static_cast<Atom>(pairs[i + 1]))) pairs[i] = None;
    }
    return put(requestor, property, type, 32, pairs.data(), pairs.size());
}

bool ClipboardOwner::convert(Window requestor, Atom target, Atom property) {
    if (target == atoms_->targets) {
        auto targets = offered_targets();
        std::vector<long> items(targets.begin(), targets.end());
        return put(requestor, property, XA_ATOM, 32, items.data(), items.size());
    }
    if (target == atoms_->timestamp) {
        long time = static_cast<long>(own_time_);
        return put(requestor, property, XA_INTEGER, 32, &time, 1);
    }
    std::optional<OwnedContents> contents;
    {
        std::lock_guard lock(contents_mutex_);
        contents = contents_;
    }
    if (!contents) return false;
    if (contents->kind == OwnedContents::Kind::Image)
        return target == image_target_ && put_large(requestor, property, target, std::move(contents->bytes));
    if (target == atoms_->utf8_string || target == atoms_->text_plain_utf8 || target == atoms_->text_plain)
        return put_large(requestor, property, target, std::move(contents->bytes));
    if (target == atoms_->text) return put_large(requestor, property, atoms_->utf8_string, std::move(contents->bytes));
    if (target == atoms_->string) return put_large(requestor, property, XA_STRING, utf8_to_latin1(contents->bytes));
    return false;
}

bool ClipboardOwner::put(Window requestor, Atom property, Atom type, int format, const void* data,
                         std::size_t items) {
    Display* d = display_.get();
    ErrorTrap trap(d);
    XChangeProperty(d, requestor, property, type, format, PropModeReplace, static_cast<const unsigned char*>(data),
                    static_cast<int>(items));
    return trap.sync() == 0;
}

bool ClipboardOwner::put_large(Window requestor, Atom property, Atom type, std::string data) {
    if (data.size() <= chunk_size_) return put(requestor, property, type, 8, data.data(), data.size());
    Display* d = display_.get();
    {
        ErrorTrap trap(d);
        XSelectInput(d, requestor, PropertyChangeMask);
        long size = static_cast<long>(data.size());
        XChangeProperty(d, requestor, property, atoms_->incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        if (trap.sync() != 0) return false;
    }
    // A new request for the same property replaces an unfinished one.
    std::erase_if(transfers_, [&](const Transfer& t) { return t.requestor == requestor && t.property == property; });
    transfers_.push_back({requestor, property, type, std::move(data), 0, steady_clock::now()});
    return true;
}

void ClipboardOwner::continue_transfer(const XPropertyEvent& event) {
    auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& t) {
        return t.requestor == event.window && t.property == event.atom;
    });
    if (it == transfers_.end()) return;
    std::size_t n = std::min(chunk_size_, it->data.size() - it->offset);
    bool ok = put(it->requestor, it->property, it->type, 8, it->data.data() + it->offset, n);
    it->offset += n;
    it->last_activity = steady_clock::now();
    if (ok && n > 0) return;
    // The empty chunk ends the transfer.
    Window requestor = it->requestor;
    transfers_.erase(it);
    if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer& t) { return t.requestor == requestor; })) {
        ErrorTrap trap(display_.get());
        XSelectInput(display_.get(), requestor, NoEventMask);
    }
}

void ClipboardOwner::drop_stale_transfers() {
    auto now = steady_clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) { return now - t.last_activity > kTransferTimeout; });
}

void ClipboardOwner::start_hand_over(Command& command) {
    Display* d = display_.get();
    bool owned = false;
    {
        std::lock_guard lock(contents_mutex_);
        owned = contents_.has_value();
    }
    Window manager = owned ? XGetSelectionOwner(d, atoms_->clipboard_manager) : None;
    if (hand_over_ || manager == None) {
        command.done.set_value({});
        return;
    }
    std::vector<long> targets;
    for (Atom a : offered_targets())
        if (a != atoms_->targets && a != atoms_->timestamp && a != atoms_->multiple) targets.push_back(static_cast<long>(a));
    XChangeProperty(d, window_, atoms_->transfer_property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets.data()), static_cast<int>(targets.size()));
    XConvertSelection(d, atoms_->clipboard_manager, atoms_->save_targets, atoms_->transfer_property, window_,
                      CurrentTime);
    XFlush(d);
    hand_over_ = HandOver{std::move(command.done), steady_clock::now() + kHandOverTimeout};
}

void ClipboardOwner::finish_hand_over(const char* how) {
    spdlog::debug("Clipboard hand-over to the clipboard manager: {}", how);
    hand_over_->done.set_value({});
    hand_over_.reset();
}

}  // namespace korvala::platform::x11
