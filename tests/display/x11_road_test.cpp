/*
 * Runs the whole path from a hotkey or trigger to a pasted answer, against a live X server and a
 * loopback HTTP server that sends a streamed chat-completions reply. EditorWindow stands in for a
 * focused editor. Road builds settings, a secret, a provider registry and an ActionOrchestrator
 * over the real X11 clipboard and keystroke sender. The tests then check the paste chord's
 * modifier state, the text the window pastes, and the request the server received. When the answer
 * is not kept, they also check that the user's original clipboard comes back.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <stdexcept>

#include "application/orchestrator.hpp"
#include "application/provider_registry.hpp"
#include "doubles/fake_http_server.hpp"
#include "doubles/image_bombs.hpp"
#include "doubles/memory_secret_store.hpp"
#include "doubles/recording_event_sink.hpp"
#include "infrastructure/hotkeys/hotkey_service.hpp"
#include "platform/x11/cursor_locator.hpp"
#include "platform/x11/x11_platform.hpp"
#include "support/test_support.hpp"
#include "x11_test_support.hpp"

namespace korvala::x11_testing {
namespace {

// An editor-like window with the keyboard focus: it sees the paste chord
// and then asks for CLIPBOARD, as an application does on Ctrl+V.
class EditorWindow {
public:
    // Opens its own connection, so its events are queued apart from those of the code under test;
    // it waits for MapNotify before setting focus because X refuses focus on a window that is not
    // viewable.
    EditorWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display for the test window");
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 20, 20, 240, 120, 0, 0, 0xffffff);
        XSelectInput(display_, window_, KeyPressMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        XEvent event;
        if (!next([](const XEvent& e) { return e.type == MapNotify; }, event, 3s))
            throw std::runtime_error("the test window did not map");
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
    }
    // Closing the connection also destroys the window it created.
    ~EditorWindow() { XCloseDisplay(display_); }
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The modifier state of the next press of `key`.
    std::optional<unsigned> wait_for_press(KeySym key, std::chrono::milliseconds timeout) {
        XEvent event;
        auto is_key = [&](const XEvent& e) {
            // Index 0 is the unshifted keysym of the keycode, so modifier bits in the state do not
            // change which press matches.
            return e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == key;
        };
        if (!next(is_key, event, timeout)) return std::nullopt;
        return event.xkey.state;
    }

    // Asks the CLIPBOARD owner to convert to UTF8_STRING into this window's ROAD_PASTE property,
    // waits up to 3 s for SelectionNotify, and returns nothing if the owner refused by answering
    // with property None.
    std::optional<std::string> paste() {
        Atom property = XInternAtom(display_, "ROAD_PASTE", False);
        XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                          XInternAtom(display_, "UTF8_STRING", False), property, window_, CurrentTime);
        XEvent event;
        if (!next([](const XEvent& e) { return e.type == SelectionNotify; }, event, 3s) ||
            event.xselection.property == None)
            return std::nullopt;
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        // Reads up to 1 << 20 32-bit units (4 MiB) and deletes the property on read, so a later
        // paste starts from an empty property.
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string text(reinterpret_cast<char*>(data), count);
        XFree(data);
        return text;
    }

private:
    // Events already queued are checked first, then poll waits on the connection's socket for the
    // time left; any event that does not match is dropped, and false comes back once the deadline
    // has passed.
    template <class Match>
    bool next(Match match, XEvent& event, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                if (match(event)) return true;
            }
            // Recomputed on every round, so a poll woken by unrelated events waits only for what
            // remains of the timeout.
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(left.count()));
        }
    }

    Display* display_;
    Window window_ = 0;
};

class X11RoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have_display()) GTEST_SKIP() << "needs an X server";
        platform::x11::initialize();
        keep_server_alive();
    }

    // Loopback requests must not go through a proxy of the machine.
    testing::ScopedEnv http_proxy_{"http_proxy", nullptr};
    testing::ScopedEnv http_proxy_upper_{"HTTP_PROXY", nullptr};
    testing::ScopedEnv all_proxy_{"all_proxy", nullptr};
    testing::ScopedEnv all_proxy_upper_{"ALL_PROXY", nullptr};
    // Each test gets its own directory, which Road uses for the model catalog file.
    testing::TempDir home_;
};

// One OpenAI-compatible connection at a loopback server that streams
// `answer`, used for language and images, with the key in the secret store.
struct Road {
    // Every chat-completion request gets the answer split after its eighth byte into two SSE
    // chunks and then [DONE]; for example, "Bonjour à tous" is sent as "Bonjour " and "à tous", so
    // the client must join the streamed deltas.
    explicit Road(const std::string& answer, const std::filesystem::path& home) {
        server.post("/v1/chat/completions", [answer](const testing::RecordedRequest&, httplib::Response& res) {
            auto event = [](const std::string& text) {
                nlohmann::json chunk{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
                return "data: " + chunk.dump() + "\n\n";
            };
            res.set_content(event(answer.substr(0, 8)) + event(answer.substr(8)) + "data: [DONE]\n\n",
                            "text/event-stream");
        });
        server.start();

        // Default settings plus one connection, c-llm, with both Llm and Vision, set as the
        // default for both routes so text and image actions reach the same server.
        settings->document = settings::SettingsSchema::make_default();
        domain::ConnectionDefinition llm;
        llm.connection_id = "c-llm";
        llm.provider_id = "openai";
        llm.capabilities = {domain::Capability::Llm, domain::Capability::Vision};
        llm.model_id = "gpt-test";
        // The route is registered at /v1/chat/completions, so requests only arrive if the client
        // appends /chat/completions to this base.
        llm.endpoint_url = server.url() + "/v1";
        settings->document.connections = {llm};
        settings->document.routing_defaults.default_llm_connection_id = "c-llm";
        settings->document.routing_defaults.default_vision_connection_id = "c-llm";

        // Stored under the connection id; the first test expects it back as the header Bearer
        // sk-road.
        secrets->put("c-llm", "api_key", "sk-road");
        registry = std::make_shared<application::ProviderRegistry>(
            application::ProviderRegistry::with_builtins(home / "model_catalog.json"));
    }

    // The orchestrator over the real X11 clipboard and keystrokes.
    std::shared_ptr<const application::ActionOrchestrator> orchestrator(std::vector<domain::ActionDefinition> actions) {
        // Replaces the catalog's actions and builds a new SystemClipboard on each call; the other
        // handles are the shared members, each wrapped with its own lock.
        catalog->actions = std::move(actions);
        auto clipboard = std::make_shared<clipboard::SystemClipboard>(
            clipboard::Devices{platform::x11::make_clipboard_backend(), platform::x11::make_keystroke_sender()});
        using application::Guarded;
        return std::make_shared<const application::ActionOrchestrator>(application::ActionOrchestrator::Handles{
            events, settings, Guarded<action_catalog::ActionCatalog>::with_own_lock(catalog),
            Guarded<domain::ProviderRegistryPort>::with_own_lock(registry),
            application::GuardedSecretStore::with_own_lock(secrets), clipboard,
            std::make_shared<application::HotkeyRuntime>(), platform::x11::make_cursor_locator()});
    }

    testing::FakeHttpServer server;
    std::shared_ptr<settings::SharedSettings> settings = std::make_shared<settings::SharedSettings>();
    std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
    std::shared_ptr<application::ProviderRegistry> registry;
    std::shared_ptr<action_catalog::ActionCatalog> catalog = std::make_shared<action_catalog::ActionCatalog>();
    std::shared_ptr<testing::RecordingEventSink> events = std::make_shared<testing::RecordingEventSink>();
};

// An enabled AI-transform action whose answer is pasted; the first test's request body shows
// {clipboard} replaced by the clipboard text.
domain::ActionDefinition ai_action(const std::string& id, const std::string& prompt) {
    domain::ActionDefinition action;
    action.id = id;
    action.enabled = true;
    action.mode = domain::ActionMode::AiTransform;
    action.prompt_template = prompt;
    action.hotkey_execution_mode = domain::HotkeyExecutionMode::Paste;
    return action;
}

TEST_F(X11RoadTest, AHotkeyPressPastesTheModelsAnswerIntoTheFocusedWindow) {
    Road road("Bonjour à tous", home_.path());
    road.settings->document.actions.copy_to_clipboard = true;  // the answer stays for the window to read
    auto translate = ai_action("translate_fr", "Translate to French: {clipboard}");
    // The Injector presses this chord below; the main trigger Ctrl+Alt+V is not pressed in this
    // test.
    translate.direct_hotkey = "<ctrl>+<alt>+j";
    auto orchestrator = road.orchestrator({translate});

    // The service reads real input from the X server and fires the orchestrator through the
    // trigger callback; it must be listening before any key is injected, or the chord would go
    // unseen.
    hotkeys::HotkeyService service({"Ctrl+Alt+V", false, 500, std::nullopt},
                                   application::make_trigger_callback(orchestrator),
                                   platform::x11::make_input_source());
    service.update_actions(road.catalog->actions);
    service.start();
    ASSERT_TRUE(service.wait_until_listening(5s));

    // The expected request body ends with this text in place of {clipboard}.
    xclip_copy("Good morning, everyone");
    EditorWindow window;
    Injector user;
    // Ctrl and Alt go down, J is tapped, then Alt and Ctrl come up in reverse order.
    user.chord({XK_Control_L, XK_Alt_L}, XK_j);

    auto state = window.wait_for_press(XK_v, 15s);
    ASSERT_TRUE(state) << "no paste chord reached the window";
    EXPECT_EQ(*state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), static_cast<unsigned>(ControlMask));
    EXPECT_EQ(window.paste(), "Bonjour à tous");

    auto requests = road.server.requests();
    // Exactly one request, although the answer came back in two streamed chunks.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-road");
    auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["messages"].back()["content"], "Translate to French: Good morning, everyone");
    // The event sink must stay empty for the whole run.
    EXPECT_TRUE(road.events->events().empty());
    service.stop();
}

// Another program's image or text on the clipboard, an action that reads it
// and pastes its answer (Copy to Clipboard off): once the answer is pasted,
// the clipboard offers again what the user had copied.
TEST_F(X11RoadTest, APastedAnswerGivesTheClipboardBackAsTheUserCopiedIt) {
    Road road("A small striped picture", home_.path());
    auto orchestrator = road.orchestrator({ai_action("describe", "Describe this. {clipboard}")});
    std::string pixels;
    // Each pixel is i, i * 7 wrapped to a byte, 0x40 and 0xff; for example, i = 40 gives 40, 24
    // (280 - 256), 0x40, 0xff.
    for (int i = 0; i < 40 * 30; ++i) pixels += {static_cast<char>(i), static_cast<char>(i * 7), '\x40', '\xff'};
    const std::string png = clipboard::encode_png({40, 30, pixels}).value();
    testing::GifSpec stripes;
    stripes.screen_width = stripes.width = 8;
    stripes.screen_height = stripes.height = 4;
    stripes.global_colours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
    // Index i % 4 makes every 8-pixel row 0,1,2,3,0,1,2,3, so the four colours of the table form
    // vertical stripes.
    for (int i = 0; i < 8 * 4; ++i) stripes.indexes.push_back(static_cast<std::uint8_t>(i % 4));

    // xclip offers the one type it is given (beside TARGETS).
    struct Case {
        const char* name;
        std::string target, bytes;
        bool image_sent;
    };
    // Each image case expects a PNG data URL in the request whatever type was copied, so JPEG and
    // GIF bytes must reach the server as PNG; the text case expects no image.
    const Case cases[] = {
        {"a PNG", "image/png", png, true},
        {"a JPEG only, as JPEG", "image/jpeg", testing::jpeg_repeated_scans(40, 32, 2), true},
        {"a GIF only, as GIF", "image/gif", testing::gif_of(stripes), true},
        {"a text", "UTF8_STRING", "the user's text", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xclip_copy(c.bytes, c.target);
        // A new window per case takes the focus, so each paste chord lands on a window whose queue
        // holds nothing from the previous case.
        EditorWindow window;
        // The trigger runs on a thread so the main thread can watch for the chord at the same
        // time.
        std::thread run([&] { orchestrator->handle_trigger("describe"); });
        // The answer is on the clipboard for 200 ms only: too short to read back on a busy machine.
        EXPECT_TRUE(window.wait_for_press(XK_v, 15s)) << "no paste chord reached the window";
        run.join();

        // After the run, CLIPBOARD must offer the original target again with the original bytes.
        EXPECT_NE(xclip_paste("TARGETS").find(c.target), std::string::npos) << xclip_paste("TARGETS");
        EXPECT_EQ(xclip_paste(c.target), c.bytes);
        auto requests = road.server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().body.find("data:image/png;base64,") != std::string::npos, c.image_sent);
    }
    EXPECT_TRUE(road.events->events().empty());
}

TEST_F(X11RoadTest, CursorLocatorReadsThePointerPosition) {
    Injector user;
    // The pointer is warped on the Injector's connection and synced before the locator, on its own
    // connection, reads it.
    XWarpPointer(user.display(), None, DefaultRootWindow(user.display()), 0, 0, 0, 0, 321, 123);
    XSync(user.display(), False);
    auto position = platform::x11::make_cursor_locator()->position();
    ASSERT_TRUE(position);
    EXPECT_DOUBLE_EQ(position->x, 321.0);
    EXPECT_DOUBLE_EQ(position->y, 123.0);
}

}  // namespace
}  // namespace korvala::x11_testing
