#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/secret_store.hpp"

namespace korvala::testing {

// Secrets in a map keyed by the keychain account ("<id>::<category>"), with
// switches to make the store refuse writes and a record of what was asked.
class MemorySecretStore final : public WritableSecretStore {
public:
    std::optional<std::string> get(const std::string& connection_id, const std::string& category) override;
    Result<void> set(const std::string& connection_id, const std::string& secret) override;
    void remove(const std::string& connection_id) override;
    bool keyring_locked() override;
    bool unlock_keyring() override;

    // Inspection, for tests only.
    void put(const std::string& connection_id, const std::string& category, const std::string& secret);
    std::map<std::string, std::string> items() const;  // account -> secret
    std::vector<std::string> removed_ids() const;
    std::vector<std::string> read_accounts() const;
    // While set, `set` fails with this text and stores nothing.
    void fail_writes_with(std::optional<std::string> error);
    // While locked, reads find nothing and writes fail with "Failed to save
    // secret: the keyring is locked". An unlock request runs `on_unlock` (for
    // checks made while the caller waits) and unlocks when `grant` is set.
    void lock_keyring(bool grant, std::function<void()> on_unlock = {});
    int unlock_requests() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> items_;
    std::vector<std::string> removed_;
    std::vector<std::string> reads_;
    std::optional<std::string> write_error_;
    bool locked_ = false;
    bool grant_unlock_ = false;
    std::function<void()> on_unlock_;
    int unlock_requests_ = 0;
};

}  // namespace korvala::testing
