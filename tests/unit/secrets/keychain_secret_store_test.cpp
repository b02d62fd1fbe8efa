/*
 * Checks the keychain-backed secret store against an in-memory keyring whose faults a test can
 * switch on. The tests cover how secrets are keyed by service, account and provider, how each kind
 * of fault is logged and reported, and how one unlock prompt is shared between callers. The
 * fixture owns FakeKeyringState, and the FakeKeyring handed to the store holds a reference to it.
 * Tests can therefore change faults and inspect items and counts while the store runs. The
 * in-memory store used by other tests is also checked to key secrets per provider.
 */
#include "infrastructure/secrets/keychain_secret_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <tuple>

#include "doubles/log_capture.hpp"
#include "doubles/memory_secret_store.hpp"

namespace korvala::secrets {
namespace {

using testing::LogCapture;

// A keyring in a map that can be switched into an outage.
struct FakeKeyringState {
    // Erase ignores the provider part of the key, so one erase removes every provider's entry for
    // an account.
    std::map<std::tuple<std::string, std::string, std::string>, std::string> items;  // service, account, provider
    // While set, every read, write and erase returns this error without touching items.
    std::optional<KeyringError> failure;
    // Counts reads, writes and erases only, not unlocks or cancels.
    int calls = 0;
    // Unlock requests: how many, and what the prompt answers once `answer_prompt` opens.
    std::atomic<int> unlocks{0};
    // Counts cancel_all calls forwarded by the store.
    int cancels = 0;
    // Whether the prompt grants the unlock; granting also clears `failure`, so the keyring reads
    // normally afterwards.
    bool grant = false;
    // Fulfilled on the first unlock only, because a promise can be set once; a test waits on it to
    // know a prompt is open.
    std::promise<void> prompt_opened;
    // The default deferred future runs an empty function on wait and returns, so unlock answers at
    // once unless a test installs a future it controls.
    std::shared_future<void> answer_prompt = std::async(std::launch::deferred, [] {}).share();
};

class FakeKeyring final : public Keyring {
public:
    explicit FakeKeyring(FakeKeyringState& state) : state_(state) {}
    KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account,
                                                   const std::string& provider, Unmarked, SecretDeadline) override {
        ++state_.calls;
        if (state_.failure) return tl::unexpected(*state_.failure);
        auto it = state_.items.find({service, account, provider});
        // A missing entry is a successful read of no secret, not an error.
        if (it == state_.items.end()) return std::optional<std::string>();
        return std::optional<std::string>(it->second);
    }
    KeyringResult<void> write(const std::string& service, const std::string& account, const std::string& provider,
                              const std::string& secret, SecretDeadline) override {
        ++state_.calls;
        if (state_.failure) return tl::unexpected(*state_.failure);
        state_.items[{service, account, provider}] = secret;
        return {};
    }
    KeyringResult<bool> erase(const std::string& service, const std::string& account, SecretDeadline) override {
        ++state_.calls;
        if (state_.failure) return tl::unexpected(*state_.failure);
        // Returns true when at least one entry for the service and account was removed, whatever
        // its provider.
        return std::erase_if(state_.items, [&](const auto& item) {
                   return std::get<0>(item.first) == service && std::get<1>(item.first) == account;
               }) > 0;
    }
    KeyringResult<bool> unlock(const std::string& service, std::chrono::milliseconds timeout) override {
        // The store must pass its own service name and the 250ms timeout it was built with.
        EXPECT_EQ(service, "Korvala");
        EXPECT_EQ(timeout, std::chrono::milliseconds(250));
        // Atomic because two threads call unlock at once in the prompt test.
        if (++state_.unlocks == 1) state_.prompt_opened.set_value();
        // Blocks until the test answers the prompt, or returns at once with the default future.
        state_.answer_prompt.wait();
        if (state_.grant) state_.failure.reset();
        return state_.grant;
    }
    void cancel_all() override { ++state_.cancels; }

private:
    FakeKeyringState& state_;
};

struct KeychainFixture : ::testing::Test {
    FakeKeyringState keyring;
    // The store owns the FakeKeyring, which refers back to `keyring`. Because `keyring` is
    // declared first, it is destroyed after the store.
    KeychainSecretStore store{std::make_unique<FakeKeyring>(keyring), std::chrono::milliseconds(250)};
    LogCapture log;
};

TEST(SecretAccount, JoinsIdAndCategoryWithoutEscaping) {
    // Account is id, "::", category with no escaping, so id "a::b" with "api_key" gives the same
    // name as id "a" with category "b::api_key".
    EXPECT_EQ(secret_account("conn-1", "api_key"), "conn-1::api_key");
    EXPECT_EQ(secret_account("a::b", "api_key"), "a::b::api_key");
    EXPECT_EQ(secret_account("", "api_key"), "::api_key");
}

TEST_F(KeychainFixture, StoresReplacesReadsAndDeletesUnderTheProductService) {
    // set stores under category api_key, as the map key below shows, and a second set replaces the
    // value instead of adding an entry.
    ASSERT_TRUE(store.set("c1", "p", "first"));
    ASSERT_TRUE(store.set("c1", "p", "second"));
    EXPECT_EQ(keyring.items.size(), 1u);
    // The extra parentheses keep the braced key's commas from splitting the macro's arguments.
    EXPECT_EQ((keyring.items[{"Korvala", "c1::api_key", "p"}]), "second");
    EXPECT_EQ(store.get("c1", "api_key", "p"), "second");
    EXPECT_EQ(store.get("c1", "other", "p"), std::nullopt);
    store.remove("c1");
    EXPECT_TRUE(keyring.items.empty());
    // Removing again finds nothing and logs only at debug.
    store.remove("c1");

    std::vector<std::pair<spdlog::level::level_enum, std::string>> lines;
    for (const auto& l : log.lines()) lines.emplace_back(l.level, l.message);
    using L = spdlog::level::level_enum;
    // Each save, read and delete is logged with connection and category, and the loop after it
    // checks that no value ever appears.
    EXPECT_EQ(lines, (decltype(lines){
                         {L::info, "Secret saved: connection=c1, category=api_key"},
                         {L::info, "Secret saved: connection=c1, category=api_key"},
                         {L::debug, "Secret read: connection=c1, category=api_key, found=true"},
                         {L::debug, "Secret read: connection=c1, category=other, found=false"},
                         {L::info, "Secret deleted: connection=c1, category=api_key"},
                         {L::debug, "Secret not found for deletion: c1::api_key"},
                     }));
    for (const auto& l : log.lines()) {
        EXPECT_EQ(l.message.find("first"), std::string::npos);
        EXPECT_EQ(l.message.find("second"), std::string::npos);
    }
}

TEST_F(KeychainFixture, AnIdWithANulByteCannotBeAddressed) {
    // The length argument keeps the bytes after the NUL, which a C-string constructor would drop.
    const std::string id("c1\0evil", 7);
    auto saved = store.set(id, "p", "secret");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to create keyring entry: the account name contains a NUL character");
    EXPECT_EQ(store.get(id, "api_key", "p"), std::nullopt);
    store.remove(id);
    // The id is rejected before any keyring call, so get answers no secret and remove does
    // nothing, without logging.
    EXPECT_EQ(keyring.calls, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(KeychainFixture, AnOutageIsLoggedOnceWhenItBeginsAndReadsAnswerNoSecret) {
    ASSERT_TRUE(store.set("c1", "p", "s3cret"));
    log.clear();
    keyring.failure = KeyringError{KeyringFault::Unavailable, "The name is not activatable"};
    // Two reads during one outage give one error line, and the failed set reports its error to the
    // caller without adding another.
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    auto saved = store.set("c1", "p", "s3cret");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to save secret: The name is not activatable");
    store.remove("c2");

    auto errors = log.at(spdlog::level::err);
    // Two lines: the outage's start and the failed delete, which is logged on its own terms.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0],
              "Secret Service unavailable, connection secrets cannot be read or saved: The name is not activatable");
    EXPECT_EQ(errors[1],
              "Failed to delete secret 'c2::api_key' from keyring: The name is not activatable. Manual cleanup in "
              "your OS keychain may be required.");

    // A locked keyring is a new state; recovery and a second outage log again.
    keyring.failure = KeyringError{KeyringFault::Locked, "Cannot unlock"};
    // Locked counts as a new state, so it logs once for two reads. A successful read ends the
    // outage, so the next Unavailable logs again, making four lines.
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    keyring.failure.reset();
    EXPECT_EQ(store.get("c1", "api_key", "p"), "s3cret");
    keyring.failure = KeyringError{KeyringFault::Unavailable, "gone"};
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    errors = log.at(spdlog::level::err);
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[2], "Secret Service keyring is locked, connection secrets cannot be read or saved: Cannot unlock");
    EXPECT_EQ(errors[3], "Secret Service unavailable, connection secrets cannot be read or saved: gone");
    for (const auto& l : log.lines()) EXPECT_EQ(l.message.find("s3cret"), std::string::npos) << l.message;
}

TEST_F(KeychainFixture, OtherFailuresAreNotAnOutage) {
    // An Other fault just reads as no secret at debug level and fails the write, with no error
    // line.
    keyring.failure = KeyringError{KeyringFault::Other, "Prompt dismissed"};
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    auto saved = store.set("c1", "p", "x");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to save secret: Prompt dismissed");
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
    EXPECT_EQ(log.at(spdlog::level::debug),
              std::vector<std::string>{"Secret read: connection=c1, category=api_key, found=false"});
}

TEST_F(KeychainFixture, AServiceThatDoesNotAnswerIsAWarningEachTimeNotAnOutage) {
    keyring.failure = KeyringError{KeyringFault::NoAnswer, "the Secret Service did not answer in time"};
    // lookup tells callers why there is no secret: unanswered for NoAnswer, locked for Locked.
    auto read = store.lookup("c1", "api_key", "p", Unmarked::Adopt);
    EXPECT_EQ(read.secret, std::nullopt);
    EXPECT_TRUE(read.unanswered);
    EXPECT_FALSE(read.locked);
    auto saved = store.set("c1", "p", "s3cret");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Failed to save secret: the Secret Service did not answer in time");
    // One warning per failing call, two here for the lookup and the set, unlike an outage that
    // logs only when it begins.
    EXPECT_EQ(log.at(spdlog::level::warn),
              std::vector<std::string>(2, "Secret Service call gave up: the Secret Service did not answer in time"));
    EXPECT_TRUE(log.at(spdlog::level::err).empty());
    EXPECT_FALSE(store.keyring_locked());
    // A service that answers again reads as before.
    keyring.failure.reset();
    ASSERT_TRUE(store.set("c1", "p", "s3cret"));
    EXPECT_FALSE(store.lookup("c1", "api_key", "p", Unmarked::Adopt).unanswered);
    // The store forwards cancel_all to the keyring.
    store.cancel_all();
    EXPECT_EQ(keyring.cancels, 1);
}

TEST_F(KeychainFixture, OneUnlockPromptAtATimeAndItsAnswerServesTheCallersThatWaited) {
    ASSERT_TRUE(store.set("c1", "p", "s3cret"));
    keyring.failure = KeyringError{KeyringFault::Locked, "the keyring is locked"};
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    EXPECT_TRUE(store.keyring_locked());

    std::promise<void> answer;
    // Installs a future the test controls, so the first unlock blocks inside the fake until
    // answered.
    keyring.answer_prompt = answer.get_future().share();
    keyring.grant = true;
    auto first = std::async(std::launch::async, [&] { return store.unlock_keyring(); });
    // Waiting for the open prompt makes the second unlock arrive while the first is pending.
    keyring.prompt_opened.get_future().wait();
    auto second = std::async(std::launch::async, [&] { return store.unlock_keyring(); });
    // Reads go on while a prompt is open.
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    answer.set_value();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    // One keyring unlock served both callers; the second got the first prompt's answer.
    EXPECT_EQ(keyring.unlocks, 1);
    EXPECT_FALSE(store.keyring_locked());
    // Granting cleared the fault in the fake, so the earlier secret reads again.
    EXPECT_EQ(store.get("c1", "api_key", "p"), "s3cret");
}

TEST_F(KeychainFixture, DismissedUnlockLeavesTheKeyringLocked) {
    keyring.failure = KeyringError{KeyringFault::Locked, "the keyring is locked"};
    EXPECT_EQ(store.get("c1", "api_key", "p"), std::nullopt);
    // With grant false and the default future, each unlock returns false at once.
    EXPECT_FALSE(store.unlock_keyring());
    EXPECT_TRUE(store.keyring_locked());
    // A later run asks again.
    EXPECT_FALSE(store.unlock_keyring());
    // Every refused unlock asks the keyring again, and refusals log no error beyond the original
    // locked read.
    EXPECT_EQ(keyring.unlocks, 2);
    EXPECT_EQ(log.at(spdlog::level::err).size(), 1u);
}

TEST(MemorySecretStore, BehavesLikeTheKeychainForItsUsers) {
    testing::MemorySecretStore store;
    ASSERT_TRUE(store.set("c1", "p", "k1"));
    // put writes the raw account id::category without a provider, as a secret saved before
    // providers were recorded.
    store.put("c2", "other", "x");
    EXPECT_EQ(store.get("c1", "api_key", "p"), "k1");
    EXPECT_EQ(store.get("c2", "api_key", "p"), std::nullopt);
    store.fail_writes_with("Failed to save secret: locked");
    EXPECT_EQ(store.set("c1", "p", "k2").error().message, "Failed to save secret: locked");
    store.remove("c1");
    // Removing c1 drops all of its entries while c2's entry stays.
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{"c2::other", "x"}}));
    EXPECT_EQ(store.removed_ids(), std::vector<std::string>{"c1"});
    // Reads are recorded by account name without provider, in call order.
    EXPECT_EQ(store.read_accounts(), (std::vector<std::string>{"c1::api_key", "c2::api_key"}));
}

TEST(MemorySecretStore, KeysServeOnlyTheProviderTheyWereSavedFor) {
    testing::MemorySecretStore store;
    ASSERT_TRUE(store.set("c1", "openai", "sk-openai"));
    ASSERT_TRUE(store.set("c1", "google", "g-key"));  // beside the first, not over it
    store.put("old", "api_key", "sk-old");            // saved before providers were recorded
    EXPECT_EQ(store.get("c1", "api_key", "openai"), "sk-openai");
    EXPECT_EQ(store.get("c1", "api_key", "google"), "g-key");
    EXPECT_EQ(store.get("c1", "api_key", "anthropic"), std::nullopt);
    // With Skip, an unmarked entry is not handed to the reader.
    EXPECT_EQ(store.get("old", "api_key", "mistral", Unmarked::Skip), std::nullopt);
    // The default adopts the unmarked entry: it is returned and re-recorded under openai, so
    // mistral gets nothing afterwards.
    EXPECT_EQ(store.get("old", "api_key", "openai"), "sk-old");  // adopted, and from now on openai's
    EXPECT_EQ(store.get("old", "api_key", "mistral"), std::nullopt);
    // Stored account names end with "@" and the provider they serve.
    EXPECT_EQ(store.items(), (std::map<std::string, std::string>{{"c1::api_key@google", "g-key"},
                                                                 {"c1::api_key@openai", "sk-openai"},
                                                                 {"old::api_key@openai", "sk-old"}}));
    // With the keyring locked and the unlock refused, a lookup for a provider with a saved key
    // reports locked without the secret. A lookup for a provider with no key does not report
    // locked.
    store.lock_keyring(/*grant=*/false);
    EXPECT_EQ(store.lookup("c1", "api_key", "openai", Unmarked::Adopt).secret, std::nullopt);
    EXPECT_TRUE(store.lookup("c1", "api_key", "openai", Unmarked::Adopt).locked);
    EXPECT_FALSE(store.lookup("c1", "api_key", "anthropic", Unmarked::Adopt).locked);
}

}  // namespace
}  // namespace korvala::secrets
