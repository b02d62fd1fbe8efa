#pragma once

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
// what was asked. Items are found as in the keychain store.
class MemorySecretStore final : public WritableSecretStore {
public:
    SecretLookup lookup(const std::string& connection_id, const std::string& category, const std::string& provider_id,
                        Unmarked unmarked) override;
    Result<void> set(const std::string& connection_id, const std::string& provider_id,
                     const std::string& secret) override;
    void remove(const std::string& connection_id) override;
    bool keyring_locked() override;
    bool unlock_keyring() override;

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
};

}  // namespace korvala::testing
