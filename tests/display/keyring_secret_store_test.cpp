// Secrets in a real keyring: these run on a D-Bus session with an unlocked
// gnome-keyring (see the CI scripts).
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "domain/ids.hpp"
#include "doubles/log_capture.hpp"
#include "infrastructure/secrets/keychain_secret_store.hpp"
#include "platform/secret_service/secret_service_keyring.hpp"

extern char** environ;

namespace korvala {
namespace {

using secrets::KeychainSecretStore;
using testing::LogCapture;

constexpr const char* kOutageChild = "KORVALA_KEYRING_OUTAGE_CHILD";

bool have_session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

// How many items the keyring holds for this account, asked through another client.
int items_for(const std::string& account) {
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

struct KeyringTest : ::testing::Test {
    void SetUp() override {
        if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus";
        if (std::getenv(kOutageChild)) GTEST_SKIP() << "outage child runs only the outage test";
    }
    void TearDown() override {
        for (const auto& id : created) store.remove(id);
    }
    std::string fresh_id() {
        created.push_back("keyring-test-" + domain::new_id());
        return created.back();
    }

    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring()};
    std::vector<std::string> created;
};

TEST_F(KeyringTest, MissingItemReadsAsNothing) {
    auto id = fresh_id();
    LogCapture log;
    EXPECT_EQ(store.get(id, "api_key"), std::nullopt);
    EXPECT_EQ(log.at(spdlog::level::debug),
              std::vector<std::string>{"Secret read: connection=" + id + ", category=api_key, found=false"});
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

TEST_F(KeyringTest, SecondSaveReplacesTheFirstInOneItem) {
    auto id = fresh_id();
    LogCapture log;
    ASSERT_TRUE(store.set(id, "sk-first"));
    ASSERT_TRUE(store.set(id, "sk-second"));
    EXPECT_EQ(store.get(id, "api_key"), "sk-second");
    EXPECT_EQ(items_for(id + "::api_key"), 1);
    EXPECT_EQ(log.at(spdlog::level::info).size(), 2u);
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-"), std::string::npos) << line.message;
}

TEST_F(KeyringTest, SecretsRoundTripByteForByte) {
    std::vector<std::string> secrets{
        "{\"client_id\":\"a\",\"client_secret\":\"b\"}",
        "p\xC3\xA4ss w\xE2\x82\xAC rd",
        std::string("with\0nul", 8),
        std::string(4096, 'k'),
    };
    for (const auto& secret : secrets) {
        auto id = fresh_id();
        ASSERT_TRUE(store.set(id, secret));
        EXPECT_EQ(store.get(id, "api_key"), secret);
    }
}

TEST_F(KeyringTest, AccountIsIdThenCategoryWithoutEscaping) {
    auto base = fresh_id();
    std::string id = base + "::child";
    created.push_back(id);
    ASSERT_TRUE(store.set(id, "k"));
    auto raw = platform::secret_service::make_secret_service_keyring();
    auto item = raw->read("Korvala", base + "::child::api_key");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, std::optional<std::string>("k"));
    EXPECT_EQ(store.get(base, "child::api_key"), "k");
}

TEST_F(KeyringTest, DeletingRemovesTheItemAndMissingItemsOnlyLogAtDebug) {
    auto parent = fresh_id();
    auto child = fresh_id();
    ASSERT_TRUE(store.set(parent, "p"));
    ASSERT_TRUE(store.set(child, "c"));
    LogCapture log;
    store.remove(parent);
    store.remove(child);
    store.remove(child);
    EXPECT_EQ(store.get(child, "api_key"), std::nullopt);
    EXPECT_EQ(store.get(parent, "api_key"), std::nullopt);
    EXPECT_EQ(items_for(parent + "::api_key"), 0);
    EXPECT_EQ(log.at(spdlog::level::info),
              (std::vector<std::string>{"Secret deleted: connection=" + parent + ", category=api_key",
                                        "Secret deleted: connection=" + child + ", category=api_key"}));
    EXPECT_EQ(log.containing("Secret not found for deletion: " + child + "::api_key").size(), 1u);
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
}

// Runs in a child process whose session bus address leads nowhere.
TEST(KeyringOutage, UnavailableServiceIsLoggedOnceAndReadsAnswerNothing) {
    if (!std::getenv(kOutageChild)) {
        if (!have_session_bus()) GTEST_SKIP() << "no D-Bus session bus";
        std::vector<std::string> env_text{std::string(kOutageChild) + "=1",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/korvala-test-bus"};
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0) env_text.push_back(entry);
        }
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string filter = "--gtest_filter=KeyringOutage.*";
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), filter.data(), nullptr};
        pid_t child = 0;
        ASSERT_EQ(::posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, env.data()), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the outage checks failed in the child process";
        return;
    }
    KeychainSecretStore store{platform::secret_service::make_secret_service_keyring()};
    LogCapture log;
    EXPECT_EQ(store.get("c1", "api_key"), std::nullopt);
    EXPECT_EQ(store.get("c1", "api_key"), std::nullopt);
    auto saved = store.set("c1", "sk-never-logged");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message.rfind("Failed to save secret: ", 0), 0u) << saved.error().message;
    auto errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Secret Service unavailable, connection secrets cannot be read or saved: ", 0), 0u)
        << errors[0];
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-never"), std::string::npos);
}

}  // namespace
}  // namespace korvala
