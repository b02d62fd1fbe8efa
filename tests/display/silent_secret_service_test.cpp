// The Secret Service adapter against a service of the test's own that owns
// the service's name on a private session bus, takes every call and never
// answers (a stuck daemon, or one that holds each call behind a dialog).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gio/gio.h>

#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"

// Declared here so run_on_private_bus can copy the parent's environment into the child it spawns.
extern char** environ;

namespace korvala {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using secrets::KeyringFault;

// The child's environment always carries this variable, so each test can tell whether it is
// already on the private bus and should run its checks, or should spawn itself there.
constexpr const char* kSilentChild = "KORVALA_SILENT_SERVICE_CHILD";

// Owns the Secret Service's name on a connection of its own and drops every
// method call that reaches it.
class SilentService {
public:
    // The filter is installed before RequestName, so any call routed to the name once it is owned
    // is swallowed. A failed step is recorded with ADD_FAILURE and the rest of the set-up is
    // skipped.
    SilentService() {
        GError* error = nullptr;
        // The message-bus flag makes GDBus send Hello and get a unique name, which RequestName
        // needs.
        bus_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        filter_ = g_dbus_connection_add_filter(bus_, &SilentService::swallow, this, nullptr);
        // If the name is taken, the do-not-queue flag makes RequestName return at once rather than
        // wait in line. Reply code 1 means this connection became the primary owner.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        guint32 result = 0;
        g_variant_get(reply, "(u)", &result);
        g_variant_unref(reply);
        EXPECT_EQ(result, 1u) << "the name org.freedesktop.secrets is taken";
    }
    // bus_ is null only if the connection failed to open. The filter is removed before the close,
    // so swallow cannot run against a destroyed object. Closing the connection gives up the name.
    ~SilentService() {
        if (!bus_) return;
        g_dbus_connection_remove_filter(bus_, filter_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    SilentService(const SilentService&) = delete;
    SilentService& operator=(const SilentService&) = delete;

    // This counts the method calls dropped so far. It is atomic because GDBus runs filters on its
    // own worker thread, not the test's.
    int calls() const { return calls_; }

private:
    // Outgoing messages and incoming replies or signals pass through untouched, and this includes
    // the reply to RequestName itself. An incoming call is counted, released (the filter owns it)
    // and dropped by returning nullptr. No reply is ever sent, so the caller waits until its own
    // timeout.
    static GDBusMessage* swallow(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
        ++static_cast<SilentService*>(data)->calls_;
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    std::atomic<int> calls_{0};
};

// Runs the tests of `filter` again in a child process on a session bus of its own.
void run_on_private_bus(const std::string& filter) {
    // GTEST_SKIP here leaves only this helper, but it still marks the test skipped. Callers return
    // right after the call.
    if (std::system("command -v dbus-run-session >/dev/null") != 0) GTEST_SKIP() << "no dbus-run-session";
    std::vector<std::string> env_text{std::string(kSilentChild) + "=1"};
    // Every variable except DBUS_SESSION_BUS_ADDRESS is copied, so dbus-run-session sets the
    // child's bus address itself. The child's claim on the name then cannot meet a keyring on the
    // user's own bus.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.push_back(entry);
    }
    // These pointers point into env_text's strings, so env_text must outlive the spawn. The list
    // ends with nullptr, as posix_spawnp requires.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string runner = "dbus-run-session", dashes = "--", gtest_filter = "--gtest_filter=" + filter;
    // The child runs as "dbus-run-session -- <this binary> --gtest_filter=<filter>", so only the
    // matching tests run inside it.
    char* argv[] = {runner.data(), dashes.data(), self.data(), gtest_filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child that did not exit normally was killed, for example by the 60 s alarm when a call
    // never returned.
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed (a keyring call hung)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks against the silent service failed in the child process";
}

template <class Result>
void expect_no_answer(const Result& result, const std::string& why) {
    // The ASSERT returns from this helper on a successful result, so error() is never read from
    // one.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().fault, KeyringFault::NoAnswer);
    EXPECT_EQ(result.error().description, why);
}

// Each call gives up at its deadline, once: neither D-Bus's own 25 s nor a
// second try on a new connection after the time-out.
TEST(SilentSecretService, EveryCallGivesUpAtItsDeadlineWithoutASecondTry) {
    // In the parent the test only reruns itself on a private bus. Its checks run in the child,
    // where kSilentChild is set.
    if (!std::getenv(kSilentChild)) return run_on_private_bus("SilentSecretService.EveryCall*");
    ::alarm(60);
    SilentService service;
    auto keyring = platform::secret_service::make_secret_service_keyring();
    const std::string late = "the Secret Service did not answer in time";
    struct Case {
        const char* name;
        std::function<bool(SecretDeadline)> call;  // true: it failed as unanswered
    };
    // It records the detailed expectations and returns whether the result was NoAnswer, so the
    // loop's EXPECT_TRUE fails under that case's SCOPED_TRACE.
    auto unanswered = [&](const auto& result) {
        expect_no_answer(result, late);
        return !result && result.error().fault == KeyringFault::NoAnswer;
    };
    const std::vector<Case> cases{
        {"read", [&](SecretDeadline d) { return unanswered(keyring->read("Korvala", "c1::api_key", "openai", Unmarked::Adopt, d)); }},
        {"write", [&](SecretDeadline d) { return unanswered(keyring->write("Korvala", "c1::api_key", "openai", "sk", d)); }},
        {"erase", [&](SecretDeadline d) { return unanswered(keyring->erase("Korvala", "c1::api_key", d)); }},
        {"unlock", [&](SecretDeadline d) {
             // unlock takes a duration rather than a deadline, so the remaining time (about 1000
             // ms) is derived from the deadline.
             return unanswered(keyring->unlock("Korvala", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              d - Clock::now())));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = service.calls();
        const auto started = Clock::now();
        // With a 1 s deadline, at least 900 ms shows the call waited rather than failing early.
        // Under 1800 ms rules out a second full try (about 2 s) and D-Bus's 25 s default.
        EXPECT_TRUE(c.call(started + 1s));
        const auto took = Clock::now() - started;
        EXPECT_GE(took, 900ms);
        EXPECT_LT(took, 1800ms);
        EXPECT_GT(service.calls(), before) << "the call never reached the service";
    }

    // The store reads no key and keeps working.
    secrets::KeychainSecretStore store{platform::secret_service::make_secret_service_keyring()};
    // A 500 ms deadline against the silent service: the store reports the lookup as unanswered
    // with no secret.
    auto lookup = store.lookup("c1", "api_key", "openai", Unmarked::Adopt, Clock::now() + 500ms);
    EXPECT_TRUE(lookup.unanswered);
    EXPECT_EQ(lookup.secret, std::nullopt);
}

TEST(SilentSecretService, AStopEndsTheCallsInFlightAndLaterOnesAtOnce) {
    if (!std::getenv(kSilentChild)) return run_on_private_bus("SilentSecretService.AStop*");
    ::alarm(60);
    SilentService service;
    auto keyring = platform::secret_service::make_secret_service_keyring();
    auto read = std::async(std::launch::async, [&] {
        return keyring->read("Korvala", "c1::api_key", "openai", Unmarked::Adopt, Clock::now() + 60s);
    });
    auto unlock = std::async(std::launch::async, [&] { return keyring->unlock("Korvala", 60s); });
    // It waits up to 10 s until both calls have reached the service, so cancel_all meets calls in
    // flight rather than calls not yet sent.
    const auto arrived = Clock::now() + 10s;
    while (service.calls() < 2 && Clock::now() < arrived) std::this_thread::sleep_for(10ms);
    ASSERT_GE(service.calls(), 2) << "the calls never reached the service";

    const auto stopped = Clock::now();
    keyring->cancel_all();
    // Both calls had 60 s deadlines, so finishing within 1 s of the stop shows cancel_all ended
    // them.
    ASSERT_EQ(read.wait_for(1s), std::future_status::ready);
    ASSERT_EQ(unlock.wait_for(1s), std::future_status::ready);
    expect_no_answer(read.get(), "the keyring call was stopped");
    expect_no_answer(unlock.get(), "the keyring call was stopped");
    // A call started after cancel_all fails at once with the same description, so the stop also
    // holds for later calls.
    expect_no_answer(keyring->write("Korvala", "c1::api_key", "openai", "sk", Clock::now() + 60s),
                     "the keyring call was stopped");
    EXPECT_LT(Clock::now() - stopped, 2s);
}

}  // namespace
}  // namespace korvala
