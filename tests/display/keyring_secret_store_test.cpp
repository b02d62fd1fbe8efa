// Secrets in a real keyring: these run on a D-Bus session with an unlocked
// gnome-keyring (see the CI scripts).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <libsecret/secret.h>

#include "domain/ids.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"
#include "support/test_support.hpp"
#include "commands/execute_commands.hpp"
#include "unit/commands/commands_harness.hpp"

extern char** environ;

namespace korvala {
namespace {

using secrets::KeychainSecretStore;
using testing::LogCapture;

// Name of the environment variable that marks the spawned outage child. When it is set, fixture
// tests skip and the outage test runs its child branch instead of spawning again.
constexpr const char* kOutageChild = "KORVALA_KEYRING_OUTAGE_CHILD";

// True only when the variable is set and non-empty. Every keyring test skips without it, because
// an unset or empty address leaves no bus to reach.
bool have_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// How many items the keyring holds for this account, asked through another client.
int items_for(const std::string& account) {
    // Counts the lines starting with "[/", which is how secret-tool heads each item with its
    // object path. Stderr is merged into the output, and an error line is counted only if it too
    // starts that way. If popen fails, the result is -1, so checks for 0 or 1 fail rather than
    // pass.
    std::string command = "secret-tool search --all service Korvala account '" + account + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return -1;
    int items = 0;
    char line[4096];
    while (std::fgets(line, sizeof line, out))
        if (line[0] == '[' && line[1] == '/') ++items;
    ::pclose(out);
    return items;
}

// Each test gets a store over the real Secret Service. Every id handed out by fresh_id, or pushed
// into created by hand, is removed again in TearDown, so runs do not pile up items in the shared
// keyring.
struct KeyringTest : ::testing::Test {
    void SetUp() override {
        if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus";
        if (std::getenv(kOutageChild)) GTEST_SKIP() << "outage child runs only the outage test";
    }
    void TearDown() override {
        // A remove for an id with nothing saved only logs "not found" at debug, as the deletion
        // test checks. Removing every recorded id is therefore harmless even when a test already
        // deleted it.
        for (const auto& id : created) store.remove(id);
    }
    // Each call gives a new id with a fixed prefix and records it for TearDown; the returned
    // string is a copy of the recorded one.
    std::string fresh_id() {
        created.push_back("keyring-test-" + domain::new_id());
        return created.back();
    }

    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring()};
    std::vector<std::string> created;
};

// Arguments to get are connection id, category, then provider. A never-saved id yields nullopt,
// exactly one debug line with found=false, and no error line.
TEST_F(KeyringTest, MissingItemReadsAsNothing) {
    auto id = fresh_id();
    LogCapture log;
    EXPECT_EQ(store.get(id, "api_key", "openai"), std::nullopt);
    EXPECT_EQ(log.at(spdlog::level::debug),
              std::vector<std::string>{"Secret read: connection=" + id + ", category=api_key, found=false"});
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

// Both saves go to the account "<id>::api_key" for the same provider. The second overwrites the
// first instead of adding an item, so one item remains. Each save logs one info line, and no
// captured line may contain the "sk-" prefix of the values.
TEST_F(KeyringTest, SecondSaveReplacesTheFirstInOneItem) {
    auto id = fresh_id();
    LogCapture log;
    ASSERT_TRUE(store.set(id, "openai", "sk-first"));
    ASSERT_TRUE(store.set(id, "openai", "sk-second"));
    EXPECT_EQ(store.get(id, "api_key", "openai"), "sk-second");
    EXPECT_EQ(items_for(id + "::api_key"), 1);
    EXPECT_EQ(log.at(spdlog::level::info).size(), 2u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-"), std::string::npos) << line.message;
}

TEST_F(KeyringTest, SecretsRoundTripByteForByte) {
    // The values are JSON text, non-ASCII bytes, a string with an embedded NUL (its length of 8 is
    // given so the constructor does not stop at the NUL), and 4096 bytes. Each gets its own id, so
    // no save replaces another.
    std::vector<std::string> secrets{
        "{\"client_id\":\"a\",\"client_secret\":\"b\"}",
        "p\xC3\xA4ss w\xE2\x82\xAC rd",
        std::string("with\0nul", 8),
        std::string(4096, 'k'),
    };
    for (const auto& secret : secrets) {
        auto id = fresh_id();
        ASSERT_TRUE(store.set(id, "openai", secret));
        EXPECT_EQ(store.get(id, "api_key", "openai"), secret);
    }
}

// The account is id, "::" and category joined as they are. Id "X::child" with category api_key
// gives "X::child::api_key". Id "X" with category "child::api_key" gives the same string, so both
// reads below reach one item.
TEST_F(KeyringTest, AccountIsIdThenCategoryWithoutEscaping) {
    auto base = fresh_id();
    std::string id = base + "::child";
    // Recorded by hand so TearDown removes it. The base id from fresh_id has nothing saved under
    // it.
    created.push_back(id);
    ASSERT_TRUE(store.set(id, "openai", "k"));
    // Reads through the keyring layer directly, with service "Korvala" and the full account
    // string, so the store's own joining is not involved. The outer result is truthy when the read
    // succeeded; the inner optional holds the secret.
    auto raw = platform::secret_service::make_secret_service_keyring();
    auto item = raw->read("Korvala", base + "::child::api_key", "openai", Unmarked::Adopt,
                          secret_deadline_in(std::chrono::seconds(10)));
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, std::optional<std::string>("k"));
    EXPECT_EQ(store.get(base, "child::api_key", "openai"), "k");
}

// Capture starts after the saves, so only the removals log. The two real deletions give one info
// line each, in call order. The repeated removal of child adds exactly one "not found for
// deletion" line and no error.
TEST_F(KeyringTest, DeletingRemovesTheItemAndMissingItemsOnlyLogAtDebug) {
    auto parent = fresh_id();
    auto child = fresh_id();
    ASSERT_TRUE(store.set(parent, "openai", "p"));
    ASSERT_TRUE(store.set(child, "openai", "c"));
    LogCapture log;
    store.remove(parent);
    store.remove(child);
    store.remove(child);
    EXPECT_EQ(store.get(child, "api_key", "openai"), std::nullopt);
    EXPECT_EQ(store.get(parent, "api_key", "openai"), std::nullopt);
    EXPECT_EQ(items_for(parent + "::api_key"), 0);
    EXPECT_EQ(log.at(spdlog::level::info),
              (std::vector<std::string>{"Secret deleted: connection=" + parent + ", category=api_key",
                                        "Secret deleted: connection=" + child + ", category=api_key"}));
    EXPECT_EQ(log.containing("Secret not found for deletion: " + child + "::api_key").size(), 1u);
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

// What the keyring records as the provider of the account's items, as another client lists them.
std::vector<std::string> providers_of(const std::string& account) {
    std::string command = "secret-tool search --all service Korvala account '" + account + "' 2>&1";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) return {};
    std::vector<std::string> providers;
    char line[4096];
    while (std::fgets(line, sizeof line, out)) {
        std::string text = line;
        if (text.rfind("[/", 0) == 0) providers.push_back("-");
        const std::string key = "attribute.provider = ";
        // The extra minus one drops the newline fgets keeps at the end of the line.
        if (text.rfind(key, 0) == 0 && !providers.empty()) providers.back() = text.substr(key.size(), text.size() - key.size() - 1);
    }
    ::pclose(out);
    std::sort(providers.begin(), providers.end());
    return providers;
}

// Builds an item the way it was stored before providers were recorded: a schema with only service
// and account, and no provider attribute. providers_of therefore lists it as "-".
TEST_F(KeyringTest, KeysAreKeptPerProviderAndAnOldItemBecomesItsConnectionsProvidersWhenFirstRead) {
    auto id = fresh_id();
    const std::string account = id + "::api_key";
    // An item as saved before providers were recorded.
    const SecretSchema* old_schema = secret_schema_new("org.korvala.Secret", SECRET_SCHEMA_NONE, "service",
                                                       SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                                       SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    // libsecret's synchronous store with no cancellable and no error out-parameter; it returns
    // false on failure, which fails the assertion.
    ASSERT_TRUE(secret_password_store_sync(old_schema, SECRET_COLLECTION_DEFAULT, "old", "sk-old", nullptr, nullptr,
                                           "service", "Korvala", "account", account.c_str(), nullptr));
    EXPECT_EQ(providers_of(account), std::vector<std::string>{"-"});

    // With Unmarked::Skip, a read for another provider neither returns the unmarked item nor marks
    // it; the list stays {"-"} until the default-mode read that follows.
    EXPECT_EQ(store.get(id, "api_key", "google", Unmarked::Skip), std::nullopt);
    // A read in the default mode returns the unmarked item and from then on records the requested
    // provider on it. A later read for a different provider finds nothing.
    EXPECT_EQ(store.get(id, "api_key", "openai"), "sk-old");
    EXPECT_EQ(providers_of(account), std::vector<std::string>{"openai"});
    EXPECT_EQ(store.get(id, "api_key", "google"), std::nullopt);

    // A key for another provider goes beside it; one for the same provider replaces it.
    ASSERT_TRUE(store.set(id, "google", "g-key"));
    ASSERT_TRUE(store.set(id, "openai", "sk-new"));
    EXPECT_EQ(providers_of(account), (std::vector<std::string>{"google", "openai"}));
    EXPECT_EQ(store.get(id, "api_key", "openai"), "sk-new");
    EXPECT_EQ(store.get(id, "api_key", "google"), "g-key");

    // A save goes beside an old item: whose it was, only a read for that provider can tell.
    auto other = fresh_id();
    ASSERT_TRUE(secret_password_store_sync(old_schema, SECRET_COLLECTION_DEFAULT, "old", "sk-old", nullptr, nullptr,
                                           "service", "Korvala", "account", (other + "::api_key").c_str(), nullptr));
    ASSERT_TRUE(store.set(other, "mistral", "m-key"));
    EXPECT_EQ(providers_of(other + "::api_key"), (std::vector<std::string>{"-", "mistral"}));
    EXPECT_EQ(store.get(other, "api_key", "mistral"), "m-key");
    EXPECT_EQ(store.get(other, "api_key", "openai"), "sk-old");

    // Deleting the connection takes every provider's item.
    store.remove(id);
    EXPECT_EQ(items_for(account), 0);
}

// The provider is switched and a key saved before anything read the old
// item (say the keyring was locked when the list loaded): the old key
// survives, and is the connection's again once it is switched back.
TEST_F(KeyringTest, KeySaveAfterAProviderSwitchLeavesTheOldProvidersKeyForSwitchingBack) {
    auto id = fresh_id();
    const std::string account = id + "::api_key";
    testing::AppStateOptions options;
    // The harness's commands and the direct reads at the end share this one store instance through
    // the app state.
    options.secret_store = std::make_shared<KeychainSecretStore>(platform::secret_service::make_secret_service_keyring());
    testing::CommandsHarness h(std::move(options));
    // The connection record uses snake_case fields, while update_connection wraps it with a
    // camelCase connectionId, as these commands take them.
    auto record = [&](const std::string& provider) {
        return R"({"connection_id":")" + id + R"(","display_name":"One","provider_id":")" + provider +
               R"(","capabilities":["llm"],"model_id":"m"})";
    };
    auto switched_to = [&](const std::string& provider) {
        return R"({"connectionId":")" + id + R"(","connection":)" + record(provider) + "}";
    };
    // The connection exists with its first provider before the unmarked item is stored, so no read
    // has claimed the item when the provider is switched.
    h.ok("create_connection", R"({"connection":)" + record("openai") + "}");
    const SecretSchema* old_schema = secret_schema_new("org.korvala.Secret", SECRET_SCHEMA_NONE, "service",
                                                       SECRET_SCHEMA_ATTRIBUTE_STRING, "account",
                                                       SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    ASSERT_TRUE(secret_password_store_sync(old_schema, SECRET_COLLECTION_DEFAULT, "old", "sk-openai-old", nullptr,
                                           nullptr, "service", "Korvala", "account", account.c_str(), nullptr));

    h.ok("update_connection", switched_to("google"));
    EXPECT_EQ(h.ok("save_connection_secret", R"({"connectionId":")" + id + R"(","payload":{"secret":"g-key"}})"),
              json::Json::parse(R"({"status":"saved"})"));
    // The save after the switch lands beside the unmarked item instead of replacing it.
    EXPECT_EQ(providers_of(account), (std::vector<std::string>{"-", "google"}));

    h.ok("update_connection", switched_to("openai"));
    // Switched back, the connection reports a secret. By the final check, the old item carries the
    // first provider while the newer save keeps its own.
    EXPECT_EQ(h.ok("get_connections")[0]["has_secret"], true);
    // Shadows the fixture's store on purpose, so these reads go through the instance the commands
    // used.
    auto& store = *h.app.state->secret_store->value;
    EXPECT_EQ(store.get(id, "api_key", "openai"), "sk-openai-old");
    EXPECT_EQ(store.get(id, "api_key", "google"), "g-key");
    EXPECT_EQ(providers_of(account), (std::vector<std::string>{"google", "openai"}));
}

// Runs in a child process whose session bus address leads nowhere.
TEST(KeyringOutage, UnavailableServiceIsLoggedOnceAndReadsAnswerNothing) {
    // The parent branch re-runs this binary with the marker set and the bus address pointed at a
    // path that does not exist. The test's real checks run in that child, and the parent requires
    // a clean exit.
    if (!std::getenv(kOutageChild)) {
        if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus";
        std::vector<std::string> env_text{std::string(kOutageChild) + "=1",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvala-test-bus"};
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            // A prefix test (rfind at position 0). The inherited bus address is dropped so the
            // child sees only the dead one.
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.push_back(entry);
        }
        std::vector<char*> env;
        // The pointers refer into env_text's strings, which must stay alive and unchanged until
        // posix_spawn has run. The array ends with a null pointer, as posix_spawn requires.
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=KeyringOutage.*";
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        // On Linux /proc/self/exe names the running test binary. posix_spawn returns 0 on success
        // and an error number otherwise.
        ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // WIFEXITED is false when the child was ended by a signal, which would make its exit
        // status meaningless.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the outage checks failed in the child process";
        return;
    }
    // Child branch. Two reads and a failed save against an unreachable service must yield exactly
    // one error line, so the outage is reported once rather than per call. The secret must not
    // appear in any line.
    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring()};
    LogCapture log;
    EXPECT_EQ(store.get("c1", "api_key", "openai"), std::nullopt);
    EXPECT_EQ(store.get("c1", "api_key", "openai"), std::nullopt);
    auto saved = store.set("c1", "openai", "sk-never-logged");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message.rfind("Failed to save secret: ", 0), 0u) << saved.error().message;
    auto errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Secret Service unavailable, connection secrets cannot be read or saved: ", 0), 0u)
        << errors[0];
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-never"), std::string::npos);
}

constexpr const char* kLockedChild = "KORVALA_KEYRING_LOCKED_CHILD";
// Object path of gnome-keyring's login collection, the collection locked and unlocked in the
// locked-keyring tests.
constexpr const char* kLoginCollection = "/org/freedesktop/secrets/collection/login";

// Makes a synchronous call on the service's root object with a ten-second timeout and no reply
// type check. On error it records a non-fatal test failure and returns null; otherwise the caller
// owns the reply and must unref it.
GVariant* call_secret_service(GDBusConnection* bus, const char* method, GVariant* args, const char* interface) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", interface,
                                                  method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr,
                                                  &error);
    if (error) {
        ADD_FAILURE() << method << ": " << error->message;
        g_error_free(error);
    }
    return reply;
}

void lock_login_collection(GDBusConnection* bus) {
    const char* paths[] = {kLoginCollection, nullptr};
    // "^ao" turns the null-terminated char* array into an object-path array. The reply, holding
    // locked paths and a prompt, is not needed.
    GVariant* reply = call_secret_service(bus, "Lock", g_variant_new("(^ao)", paths), "org.freedesktop.Secret.Service");
    if (reply) g_variant_unref(reply);
}

// The items of the account, unlocked and locked, as the service itself lists them (no prompt).
std::pair<std::size_t, std::size_t> items_of(GDBusConnection* bus, const std::string& account) {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "service", "Korvala");
    g_variant_builder_add(&attributes, "{ss}", "account", account.c_str());
    GVariant* reply = call_secret_service(bus, "SearchItems", g_variant_new("(a{ss})", &attributes),
                                          "org.freedesktop.Secret.Service");
    if (!reply) return {0, 0};
    GVariant* unlocked = g_variant_get_child_value(reply, 0);
    GVariant* locked = g_variant_get_child_value(reply, 1);
    std::pair<std::size_t, std::size_t> counts{g_variant_n_children(unlocked), g_variant_n_children(locked)};
    g_variant_unref(unlocked);
    g_variant_unref(locked);
    g_variant_unref(reply);
    return counts;
}

// Unlocks with the password the keyring was made with, as the desktop's
// prompt would after the user typed it.
void unlock_with_password(GDBusConnection* bus, const std::string& password) {
    GVariant* opened = call_secret_service(bus, "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")),
                                           "org.freedesktop.Secret.Service");
    // ASSERT in a void helper returns from this helper only. The calling test goes on, with the
    // failure recorded.
    ASSERT_NE(opened, nullptr);
    const char* session = nullptr;
    GVariant* output = nullptr;
    // "&o" borrows the session path from opened, so opened is released only after the secret has
    // been built from it.
    g_variant_get(opened, "(v&o)", &output, &session);
    GVariant* secret = g_variant_new(
        "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    GVariant* reply = call_secret_service(bus, "UnlockWithMasterPassword",
                                          g_variant_new("(o@(oayays))", kLoginCollection, secret),
                                          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface");
    if (reply) g_variant_unref(reply);
    g_variant_unref(output);
    g_variant_unref(opened);
}

// Password the private keyring is created with by the spawn script, and later unlocked with
// through unlock_with_password.
constexpr const char* kPassword = "korvala-test";

// Runs the tests of `filter` in a child process with a D-Bus session and a
// keyring of its own (fresh home, known password), so that locking it never
// touches the keyring the other tests use. False when it cannot be started.
void run_in_private_keyring(const std::string& filter) {
    // GTEST_SKIP here marks the calling test as skipped and returns from this helper; the caller
    // then returns too.
    if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus";
    if (std::system("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null") != 0)
        GTEST_SKIP() << "no dbus-run-session or gnome-keyring-daemon";
    testing::TempDir home;
    // The directory becomes the child's XDG_RUNTIME_DIR and is given owner-only mode, replacing
    // whatever mode it was created with.
    std::filesystem::create_directories(home.path() / "run");
    std::filesystem::permissions(home.path() / "run", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::string h = home.path().string();
    // HOME and the XDG directories all point into the temp dir, so the daemon started in the child
    // makes a new keyring there instead of using the user's.
    std::vector<std::string> env_text{std::string(kLockedChild) + "=1", "HOME=" + h,
                                      "XDG_DATA_HOME=" + h + "/data", "XDG_CONFIG_HOME=" + h + "/config",
                                      "XDG_CACHE_HOME=" + h + "/cache", "XDG_RUNTIME_DIR=" + h + "/run"};
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        bool replaced = false;
        // Drops the parent's values for these names so the child reaches neither the parent's bus
        // nor its keyring daemon. The names set in env_text also appear only once.
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS=", "GNOME_KEYRING_CONTROL=", "HOME=", "XDG_DATA_HOME=",
                                 "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_RUNTIME_DIR="})
            replaced = replaced || entry.rfind(name, 0) == 0;
        if (!replaced) env_text.push_back(entry);
    }
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    // Resolved here because, inside dbus-run-session and sh, /proc/self/exe would name those
    // programs rather than this test binary.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // The daemon reads the password from stdin, then starts and unlocks the login keyring with it.
    // Only if that succeeds does the shell exec this binary with the filter. With sh -c, the first
    // argument after the script becomes $0.
    std::string script = "printf %s '" + std::string(kPassword) +
                         "' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && "
                         "exec \"$0\" --gtest_filter=" + filter;
    std::string runner = "dbus-run-session", dashes = "--", sh = "sh", dash_c = "-c";
    char* argv[] = {runner.data(), dashes.data(), sh.data(), dash_c.data(), script.data(), self.data(), nullptr};
    pid_t child = 0;
    // posix_spawnp searches PATH for dbus-run-session. That program gives the command a new
    // session bus and ends it when the command exits.
    ASSERT_EQ(::posix_spawnp(&child, "dbus-run-session", nullptr, nullptr, argv, env.data()), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child stopped by the alarm it sets, whose default action ends the process, shows up here
    // as not having exited.
    ASSERT_TRUE(WIFEXITED(status)) << "the child was killed (a keyring call hung)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the locked-keyring checks failed in the child process";
}

TEST(KeyringLocked, LockedItemsAreNeitherLostNorHiddenAndAnUnansweredUnlockGivesUp) {
    const std::string password = kPassword;
    // In the parent this hands the test to the private keyring and returns. Only the spawned
    // child, with the marker set, runs the body.
    if (!std::getenv(kLockedChild)) return run_in_private_keyring("KeyringLocked.LockedItemsAre*");

    ::alarm(120);  // a call that waits for a prompt must not hang the suite
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    // Constructed with a two-second duration. The unanswered unlock below is required to return
    // within ten seconds.
    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring(), std::chrono::seconds(2)};
    ASSERT_TRUE(store.set("kept", "openai", "sk-kept"));
    lock_login_collection(bus);
    // After locking, the saved item is still listed, but only as locked.
    ASSERT_EQ(items_of(bus, "kept::api_key"), (std::pair<std::size_t, std::size_t>{0, 1}));

    // Capture starts after the save, so its info line is excluded and no info line at all is
    // expected below.
    LogCapture log;
    // Reads see the lock, and say so once.
    EXPECT_EQ(store.get("kept", "api_key", "openai"), std::nullopt);
    EXPECT_EQ(store.get("kept", "api_key", "openai"), std::nullopt);
    EXPECT_TRUE(store.keyring_locked());
    // A delete leaves the item, and says so.
    store.remove("kept");
    // A save is refused, for an item that exists and for a new one.
    auto replaced = store.set("kept", "openai", "sk-new");
    ASSERT_FALSE(replaced);
    EXPECT_EQ(replaced.error().message, "Failed to save secret: the keyring is locked");
    auto created = store.set("fresh", "openai", "sk-fresh");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Failed to save secret: the keyring is locked");
    // Two reads and two refused saves yield one error for the locked state, plus one for the
    // delete that left its item behind.
    EXPECT_EQ(log.at(spdlog::level::err),
              (std::vector<std::string>{
                  "Secret Service keyring is locked, connection secrets cannot be read or saved: the keyring is locked",
                  "Failed to delete secret 'kept::api_key' from keyring: the keyring is locked. Manual cleanup in "
                  "your OS keychain may be required."}));
    EXPECT_TRUE(log.at(spdlog::level::info).empty());
    EXPECT_EQ(items_of(bus, "kept::api_key"), (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_EQ(items_of(bus, "fresh::api_key"), (std::pair<std::size_t, std::size_t>{0, 0}));

    // Nobody answers the unlock prompt here: it is given up and counts as locked.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(store.unlock_keyring());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    EXPECT_TRUE(store.keyring_locked());
    EXPECT_EQ(store.get("kept", "api_key", "openai"), std::nullopt);

    // Once unlocked, the item is there with its first secret.
    unlock_with_password(bus, password);
    EXPECT_EQ(items_of(bus, "kept::api_key"), (std::pair<std::size_t, std::size_t>{1, 0}));
    // Where the service did not survive its prompt, a new one answers: the
    // keyring layer learns of it on the default main context, as the
    // program's main loop would let it.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(store.get("kept", "api_key", "openai"), "sk-kept");
    EXPECT_FALSE(store.keyring_locked());
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-"), std::string::npos) << line.message;
    store.remove("kept");
    g_object_unref(bus);
}

// The unique name that owns the Secret Service name now; empty when none does.
std::string service_owner(GDBusConnection* bus) {
    // GetNameOwner fails when no connection owns the name. The reply is then null and the result
    // empty. The borrowed string is copied before the reply is released.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(s)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (!reply) return {};
    const char* owner = nullptr;
    g_variant_get(reply, "(&s)", &owner);
    std::string out = owner;
    g_variant_unref(reply);
    return out;
}

pid_t service_pid(GDBusConnection* bus) {
    // Asks the bus for the process id behind the well-known name; -1 when the call fails.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (!reply) return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// An unlock prompt of the service is open (it lists prompt objects while they live).
bool prompt_open(GDBusConnection* bus) {
    // Child objects of the prompt path show up as "<node name=" entries in the introspection XML.
    // NO_AUTO_START keeps this check from starting a service.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.secrets", "/org/freedesktop/secrets/prompt",
                                                  "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 10'000,
                                                  nullptr, nullptr);
    if (!reply) return false;
    const char* xml = nullptr;
    g_variant_get(reply, "(&s)", &xml);
    bool open = std::string(xml).find("<node name=") != std::string::npos;
    g_variant_unref(reply);
    return open;
}

template <class Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// A prompt nobody answers is left alone: the service stays, and once it is
// restarted the next call reaches the new one.
TEST(KeyringLocked, UnansweredPromptLeavesTheServiceRunningAndARestartedServiceIsReached) {
    if (!std::getenv(kLockedChild)) return run_in_private_keyring("KeyringLocked.UnansweredPrompt*");

    ::alarm(120);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring(), std::chrono::seconds(2)};
    ASSERT_TRUE(store.set("kept", "openai", "sk-kept"));
    lock_login_collection(bus);
    EXPECT_EQ(store.get("kept", "api_key", "openai"), std::nullopt);
    const std::string owner = service_owner(bus);
    ASSERT_FALSE(owner.empty());

    // The failed unlock must leave the prompt open and the same connection owning the service
    // name, so the service was not replaced.
    EXPECT_FALSE(store.unlock_keyring());
    // The prompt is still the user's, and the service still answers under its name.
    EXPECT_TRUE(prompt_open(bus));
    EXPECT_EQ(items_of(bus, "kept::api_key"), (std::pair<std::size_t, std::size_t>{0, 1}));
    EXPECT_EQ(service_owner(bus), owner);

    // The service ends and another starts: the store reaches the new one.
    const pid_t first = service_pid(bus);
    ASSERT_GT(first, 0);
    // The service is ended by its pid, and the name must become ownerless before a new daemon
    // starts.
    ASSERT_EQ(::kill(first, SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return service_owner(bus).empty(); })) << "the service did not end";
    std::string start = "printf %s '" + std::string(kPassword) +
                        "' | gnome-keyring-daemon --unlock --components=secrets >/dev/null";
    // Starts a new daemon on the child's bus, unlocking it with the same password, just as the
    // spawn script did.
    ASSERT_EQ(std::system(start.c_str()), 0);
    ASSERT_TRUE(wait_until([&] { return !service_owner(bus).empty(); })) << "no new service";
    EXPECT_NE(service_owner(bus), owner);
    // The same store object, with no reconstruction, must reach the new service both for new saves
    // and for the item saved before the restart.
    EXPECT_TRUE(store.set("after", "openai", "sk-after"));
    EXPECT_EQ(store.get("after", "api_key", "openai"), "sk-after");
    EXPECT_EQ(store.get("kept", "api_key", "openai"), "sk-kept");
    store.remove("after");
    store.remove("kept");
    g_object_unref(bus);
}

// save_connection_secret brings up the unlock prompt and stores the key once
// it is answered; a key behind the lock still shows, and a run says the
// keyring is locked.
TEST(KeyringLocked, KeySaveWaitsForTheUnlockAndALockedKeyStillShows) {
    if (!std::getenv(kLockedChild)) return run_in_private_keyring("KeyringLocked.KeySave*");

    ::alarm(120);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(bus, nullptr);
    testing::AppStateOptions options;
    options.secret_store = std::make_shared<KeychainSecretStore>(platform::secret_service::make_secret_service_keyring(),
                                                                 std::chrono::seconds(3));
    testing::CommandsHarness h(std::move(options));
    // Registers the execute commands on the harness so execute_action is available to the
    // locked-run check at the end.
    commands::register_execute_commands(h.dispatcher, h.states);
    h.ok("create_connection",
         R"({"connection":{"connection_id":"c1","display_name":"One","provider_id":"openai","capabilities":["llm"],)"
         R"("model_id":"m","endpoint_url":"http://127.0.0.1:9/v1"}})");
    const std::string save = R"({"connectionId":"c1","payload":{"secret":"sk-typed"}})";
    lock_login_collection(bus);

    // Nobody answers: the save says why, and the service stays.
    const std::string owner = service_owner(bus);
    // The synchronous save runs with no one answering, gives up, and reports the locked keyring.
    // No item is created, and the service keeps its owner.
    EXPECT_EQ(h.error("save_connection_secret", save), "Failed to save secret: the keyring is locked");
    EXPECT_EQ(service_owner(bus), owner);
    EXPECT_EQ(items_of(bus, "c1::api_key"), (std::pair<std::size_t, std::size_t>{0, 0}));

    // Answered while the save waits: the key is stored.
    std::promise<testing::CommandReply> done;
    // Starts the save without waiting for it. The callback fulfils the promise with ok, the raw
    // text and its parsed JSON, and the test blocks on the future only after answering the prompt.
    h.dispatcher.invoke("save_connection_secret", save, [&](bool ok, const std::string& text) {
        done.set_value({ok, text, json::Json::parse(text)});
    });
    // Waits until the save's prompt object exists, so the unlock answers the prompt the save is
    // waiting on.
    ASSERT_TRUE(wait_until([&] { return prompt_open(bus); })) << "no unlock prompt";
    unlock_with_password(bus, kPassword);
    auto reply = done.get_future().get();
    EXPECT_TRUE(reply.ok) << reply.text;
    EXPECT_EQ(items_of(bus, "c1::api_key"), (std::pair<std::size_t, std::size_t>{1, 0}));
    EXPECT_EQ(h.app.state->secret_store->value->get("c1", "api_key", "openai"), "sk-typed");

    // Locked again: the key still shows, and a run says the keyring is locked.
    lock_login_collection(bus);
    // After relocking, get_connections still reports a secret for the connection, while
    // execute_action fails with the locked-keyring message.
    EXPECT_EQ(h.ok("get_connections")[0]["has_secret"], true);
    h.ok("create_action",
         R"({"action":{"id":"act-1","kind":"user","mode":"ai_transform","display_key":"","description_key":"",)"
         R"("custom_name":"Act","enabled":true,"llm_connection_id":"c1"}})");
    EXPECT_EQ(h.error("execute_action", R"({"actionId":"act-1","request":{"paste":false}})"),
              "The keyring is locked. Unlock it to use this connection's API key.");
    EXPECT_EQ(service_owner(bus), owner);
    // The keyring is unlocked again before removal, since a delete while locked leaves the item in
    // place.
    unlock_with_password(bus, kPassword);
    h.app.state->secret_store->value->remove("c1");
    g_object_unref(bus);
}

}  // namespace
}  // namespace korvala
