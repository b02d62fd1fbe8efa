#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <stdexcept>

#include "application/orchestrator.hpp"
#include "application/provider_registry.hpp"
#include "doubles/fake_http_server.hpp"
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
    ~EditorWindow() { XCloseDisplay(display_); }
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The modifier state of the next press of `key`.
    std::optional<unsigned> wait_for_press(KeySym key, std::chrono::milliseconds timeout) {
        XEvent event;
        auto is_key = [&](const XEvent& e) {
            return e.type == KeyPress && XLookupKeysym(const_cast<XKeyEvent*>(&e.xkey), 0) == key;
        };
        if (!next(is_key, event, timeout)) return std::nullopt;
        return event.xkey.state;
    }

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
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                           &after, &data);
        std::string text(reinterpret_cast<char*>(data), count);
        XFree(data);
        return text;
    }

private:
    template <class Match>
    bool next(Match match, XEvent& event, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XNextEvent(display_, &event);
                if (match(event)) return true;
            }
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
    testing::TempDir home_;
};

TEST_F(X11RoadTest, AHotkeyPressPastesTheModelsAnswerIntoTheFocusedWindow) {
    testing::FakeHttpServer server;
    server.post("/v1/chat/completions", [](const testing::RecordedRequest&, httplib::Response& res) {
        auto event = [](const std::string& text) {
            nlohmann::json chunk{{"choices", {{{"index", 0}, {"delta", {{"content", text}}}}}}};
            return "data: " + chunk.dump() + "\n\n";
        };
        res.set_content(event("Bonjour ") + event("à tous") + "data: [DONE]\n\n", "text/event-stream");
    });
    server.start();

    auto settings = std::make_shared<settings::SharedSettings>();
    settings->document = settings::SettingsSchema::make_default();
    domain::ConnectionDefinition llm;
    llm.connection_id = "c-llm";
    llm.provider_id = "openai";
    llm.capabilities = {domain::Capability::Llm};
    llm.model_id = "gpt-test";
    llm.endpoint_url = server.url() + "/v1";
    settings->document.connections = {llm};
    settings->document.routing_defaults.default_llm_connection_id = "c-llm";
    settings->document.actions.copy_to_clipboard = true;  // the answer stays for the window to read

    auto secrets = std::make_shared<testing::MemorySecretStore>();
    secrets->put("c-llm", "api_key", "sk-road");
    auto registry = std::make_shared<application::ProviderRegistry>(
        application::ProviderRegistry::with_builtins(home_.path() / "model_catalog.json"));

    auto catalog = std::make_shared<action_catalog::ActionCatalog>();
    domain::ActionDefinition translate;
    translate.id = "translate_fr";
    translate.enabled = true;
    translate.mode = domain::ActionMode::AiTransform;
    translate.prompt_template = "Translate to French: {clipboard}";
    translate.direct_hotkey = "<ctrl>+<alt>+j";
    translate.hotkey_execution_mode = domain::HotkeyExecutionMode::Paste;
    catalog->actions = {translate};

    auto events = std::make_shared<testing::RecordingEventSink>();
    auto clipboard = std::make_shared<clipboard::SystemClipboard>(
        clipboard::Devices{platform::x11::make_clipboard_backend(), platform::x11::make_keystroke_sender()});
    using application::Guarded;
    auto orchestrator =
        std::make_shared<const application::ActionOrchestrator>(application::ActionOrchestrator::Handles{
            events, settings, Guarded<action_catalog::ActionCatalog>::with_own_lock(catalog),
            Guarded<domain::ProviderRegistryPort>::with_own_lock(registry),
            application::GuardedSecretStore::with_own_lock(secrets), clipboard, std::make_shared<application::HotkeyRuntime>(),
            platform::x11::make_cursor_locator()});

    hotkeys::HotkeyService service({"Ctrl+Alt+V", false, 500, std::nullopt},
                                   application::make_trigger_callback(orchestrator),
                                   platform::x11::make_input_source());
    service.update_actions(catalog->actions);
    service.start();
    ASSERT_TRUE(service.wait_until_listening(5s));

    xclip_copy("Good morning, everyone");
    EditorWindow window;
    Injector user;
    user.chord({XK_Control_L, XK_Alt_L}, XK_j);

    auto state = window.wait_for_press(XK_v, 15s);
    ASSERT_TRUE(state) << "no paste chord reached the window";
    EXPECT_EQ(*state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), static_cast<unsigned>(ControlMask));
    EXPECT_EQ(window.paste(), "Bonjour à tous");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-road");
    auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["messages"].back()["content"], "Translate to French: Good morning, everyone");
    EXPECT_TRUE(events->events().empty());
    service.stop();
}

TEST_F(X11RoadTest, CursorLocatorReadsThePointerPosition) {
    Injector user;
    XWarpPointer(user.display(), None, DefaultRootWindow(user.display()), 0, 0, 0, 0, 321, 123);
    XSync(user.display(), False);
    auto position = platform::x11::make_cursor_locator()->position();
    ASSERT_TRUE(position);
    EXPECT_DOUBLE_EQ(position->x, 321.0);
    EXPECT_DOUBLE_EQ(position->y, 123.0);
}

}  // namespace
}  // namespace korvala::x11_testing
