#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/secret_store.hpp"

namespace korvala::testing {

// Secrets in a map keyed by the keychain account ("<id>::<category>") and the
// provider each was saved for (none for an item saved before providers were
// recorded), with switches to make the store refuse writes and a record of
// what was asked. Items are found as in the keychain store. It can stand for
// a service that takes calls and never answers.
class MemorySecretStore final : public WritableSecretStore {
public:
    using SecretStore::lookup;
    using WritableSecretStore::remove;
    using WritableSecretStore::set;
    SecretLookup lookup(const std::string& connection_id, const std::string& category, const std::string& provider_id,
                        Unmarked unmarked, SecretDeadline deadline) override;
    Result<void> set(const std::string& connection_id, const std::string& provider_id, const std::string& secret,
                     SecretDeadline deadline) override;
    void remove(const std::string& connection_id, SecretDeadline deadline) override;
    bool keyring_locked() override;
    bool unlock_keyring() override;
    void cancel_all() override;

    // Inspection, for tests only. `put` without a provider makes an item as
    // saved before providers were recorded.
    void put(const std::string& connection_id, const std::string& category, const std::string& secret,
             const std::optional<std::string>& provider_id = std::nullopt);
    // "<account>@<provider>" (or the account alone for an unmarked item) -> secret
    std::map<std::string, std::string> items() const;
    std::vector<std::string> removed_ids() const;
    std::vector<std::string> read_accounts() const;
    // While set, `set` fails with this text and stores nothing.
    void fail_writes_with(std::optional<std::string> error);
    // While locked, reads find no secret (but see the item) and writes fail
    // with "Failed to save secret: the keyring is locked". An unlock request runs `on_unlock` (for
    // checks made while the caller waits) and unlocks when `grant` is set.
    void lock_keyring(bool grant, std::function<void()> on_unlock = {});
    int unlock_requests() const;
    // While set, every call waits as for a service that never answers: until
    // its deadline or cancel_all, and then reads as unanswered or fails with
    // "Failed to save secret: the Secret Service did not answer in time".
    void stop_answering();
    // Calls waiting now, and calls that gave up so far.
    int calls_waiting() const;
    int calls_given_up() const;
    // The deadline the last call came with.
    SecretDeadline last_deadline() const;

private:
    mutable std::mutex mutex_;
    using Key = std::pair<std::string, std::optional<std::string>>;  // account, provider
    std::map<Key, std::string> items_;
    std::vector<std::string> removed_;
    std::vector<std::string> reads_;
    std::optional<std::string> write_error_;
    bool locked_ = false;
    bool grant_unlock_ = false;
    std::function<void()> on_unlock_;
    int unlock_requests_ = 0;
    bool silent_ = false;
    bool cancelled_ = false;
    int waiting_ = 0;
    int given_up_ = 0;
    SecretDeadline last_deadline_{};
    std::condition_variable wake_;

    // Under `lock`: false when the call gets no answer.
    bool answered(std::unique_lock<std::mutex>& lock, SecretDeadline deadline);
};

}  // namespace korvala::testing
