#include "platform/gtk/app_run.hpp"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

#include "config/data_dir.hpp"
#include "config/data_file.hpp"
#include "config/data_folder_lock.hpp"
#include "domain/version.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/gstreamer/gst_audio_capture.hpp"
#include "platform/gtk/glib_log.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/restart_handover.hpp"
#include "platform/gtk/single_instance.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"
#include "platform/x11/cursor_locator.hpp"
#include "platform/x11/x11_platform.hpp"
#include "commands/audio_capture_commands.hpp"
#include "commands/trigger_pause_commands.hpp"
#include "shell/assets.hpp"
#include "shell/command_table.hpp"
#include "shell/logging.hpp"
#include "shell/setup.hpp"
#include "shell/shell_commands.hpp"
#include "shell/window_config.hpp"

namespace korvala {
namespace {

// Builds the window list on a thread with an 8 MiB stack, as the start-up
// order asks; the thread is joined at once.
std::vector<platform::WindowSpec> build_configuration() {
    std::vector<platform::WindowSpec> specs;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    auto body = [](void* out) -> void* {
        *static_cast<std::vector<platform::WindowSpec>*>(out) = shell::configured_windows();
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &specs) != 0) {
        pthread_attr_destroy(&attr);
        spdlog::critical("Failed to start the configuration thread");
        std::abort();
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return specs;
}

// Within the stop's budget of 3 s, with room for the teardown after it.
constexpr auto kExitWaitsForWork = std::chrono::milliseconds(2000);

}  // namespace

int run(int argc, char** argv) {
    platform::gtk::reap_children_of_previous_image();
    auto folder = settings::data_dir();
    // Another user's folder is theirs to read and to plant files in.
    auto folder_check = settings::check_data_dir(folder);
    if (!folder_check) {
        std::fprintf(stderr, "korvala: %s\n", folder_check.error().message.c_str());
        return 1;
    }
    // Decided before the log is opened: opening it empties it, and a second
    // launch must leave the running instance's log alone.
    auto guard = std::make_unique<platform::gtk::SingleInstance>(shell::kAppIdentifier);
    const auto claim = guard->claim();
    if (claim == platform::gtk::SingleInstance::Claim::HandedOver) return 0;
    // A launch with another runtime folder has a guard of its own: the data
    // folder's lock keeps it off the running instance's log and files.
    const data_folder::Lock folder_lock(folder);
    if (folder_lock.state() == data_folder::Lock::State::Busy) {
        std::fprintf(stderr, "korvala: another instance is already running on the data folder %s\n",
                     folder.c_str());
        return 1;
    }
    if (folder_lock.state() == data_folder::Lock::State::Refused) {
        std::fprintf(stderr, "korvala: %s; not starting\n", folder_lock.error().c_str());
        return 1;
    }

    auto installed = logging::install_file_logger(folder);
    if (!installed) {
        std::fprintf(stderr, "korvala: cannot open the log file: %s\n", installed.error().message.c_str());
        return 1;
    }
    platform::gtk::route_glib_log_records();
    spdlog::info("=== {} {} starting ===", kProductName, kVersion);
    spdlog::info("Setting up the application shell");
    if (const auto& notice = guard->notice()) {
        if (notice->error) spdlog::error("{}", notice->text);
        else spdlog::warn("{}", notice->text);
    }
    if (*folder_check) spdlog::warn("{}", **folder_check);
    for (const auto& warning : *installed) spdlog::warn("{}", warning);
    if (folder_lock.state() == data_folder::Lock::State::Unavailable)
        spdlog::warn("The data folder's lock could not be taken: {}; running without it", folder_lock.error());
    // Only while the lock is held: a running instance's save may own such a file.
    if (folder_lock.state() == data_folder::Lock::State::Held) data_file::remove_leftover_temp_files(folder);

    platform::x11::initialize();
    platform::gtk::ShellOptions options;
    options.app_id = shell::kAppIdentifier;
    options.title = kProductName;
    options.assets = platform::gtk::bundled_assets();
    if (auto icon = assets::find("/icon-32.png")) options.icon_png = icon->body;
    auto created = platform::gtk::GtkShell::create(std::move(options), argc, argv);
    if (!created) {
        spdlog::error("Cannot start: {}", created.error().message);
        std::fprintf(stderr, "korvala: %s\n", created.error().message.c_str());
        return 1;
    }
    auto& gtk = **created;
    platform::x11::initialize();

    shell::StateRegistry states;
    states.manage(std::make_shared<shell::WindowModeState>());
    states.manage(std::make_shared<shell::CloseOnXState>());

    // Quit, Restart, close-on-X and the signals stop the services and hand
    // what we own in the clipboard to the session's clipboard manager before
    // the process ends or is replaced; the end of run() covers any other way
    // out. Once in all.
    shell::PlatformServices services;
    std::atomic<bool> services_stopped{false};
    auto stop_services_once = [&states, &services, &services_stopped] {
        if (services_stopped.exchange(true)) return;
        shell::stop_services(states);
        if (!services.clipboard) return;
        services.clipboard->end_reads();
        services.clipboard->hand_over();
    };
    shell::WindowLogic logic(gtk.windows(), gtk, states, stop_services_once);
    gtk.adopt_single_instance(std::move(guard), [&logic] { logic.on_second_instance(); });

    std::shared_ptr<EventSink> events(std::shared_ptr<EventSink>(), &gtk.events());
    states.manage(std::make_shared<shell::AppHandle>(shell::AppHandle{events, &gtk.windows(), &gtk, &gtk}));

    shell::Dispatcher dispatcher;
    shell::register_all_commands(dispatcher, states, logic);
    gtk.set_dispatcher([&dispatcher](std::string label, std::string command, std::string args,
                                     platform::gtk::CommandReply reply) {
        dispatcher.invoke(command, std::move(args), [reply](bool ok, const std::string& json) { reply(ok, json); },
                          label);
    });
    gtk.set_on_close_request([&logic](const std::string& label) { return logic.on_close_request(label); });
    // A page that is gone cannot end a trigger editor's pause or its capture itself.
    gtk.set_on_page_reset([&states](const std::string& label) {
        commands::resume_triggers(states);
        commands::cancel_capture_of_page(states, label);
    });
    gtk.set_on_terminate(stop_services_once);

    for (const auto& spec : build_configuration()) gtk.windows().create(spec);

    services.input = platform::x11::make_input_source();
    services.keystrokes = platform::x11::make_keystroke_sender();
    services.clipboard = platform::x11::make_clipboard_backend();
    services.cursor = platform::x11::make_cursor_locator();
    services.secrets = std::make_shared<secrets::KeychainSecretStore>(platform::secret_service::make_secret_service_keyring());
    services.audio_capture = platform::gstreamer::make_audio_capture();
    services.events = events;
    services.windows = &gtk.windows();
    services.status_item = &gtk.status_item();
    services.app = &gtk;
    services.urls = &gtk;

    // The setup runs from the loop once the splash is painted: the settings,
    // the keyring and the clipboard's first snapshot would keep it blank.
    // Until then the pages' commands that need the state are refused, and
    // the pages ask again.
    auto looping = std::make_shared<bool>(true);
    gtk.windows().after_shown_pages_painted([looping, &states, &logic, &services, &gtk] {
        if (!*looping) return;
        if (auto state = shell::setup(states, logic, services); !state) {
            spdlog::error("Setup failed: {}", state.error().message);
            gtk.exit(1);
            return;
        }
        shell::prepare_recording_overlay(states);
    });
    int code = gtk.run();
    *looping = false;
    // Every way out gives up what is still in flight; the quit paths already have.
    gtk.begin_exit();
    stop_services_once();
    // Calls given up at the stop end within about a second. The exit waits
    // for them only so long, counted from the stop; what is left (a call
    // that cannot be given up) does not hold it.
    const auto deadline = gtk.exit_began().value_or(std::chrono::steady_clock::now()) + kExitWaitsForWork;
    if (!shell::finish_work_by(states, dispatcher, deadline)) {
        spdlog::warn("Work still running at the exit is left unfinished");
        spdlog::default_logger()->flush();
        std::_Exit(code);
    }
    return code;
}

}  // namespace korvala
