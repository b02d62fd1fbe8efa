#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/result.hpp"

namespace korvala {

// Keychain items live under this service; the account is "<connection id>::<category>".
inline constexpr std::string_view kSecretService = "Korvala";
// The only category in use: a connection's API key (or its OAuth client credentials).
inline constexpr std::string_view kApiKeyCategory = "api_key";

// No escaping: an id that itself holds "::" still gives id + "::" + category.
inline std::string secret_account(std::string_view connection_id, std::string_view category) {
    std::string account(connection_id);
    account += "::";
    account += category;
    return account;
}

// What the action engine sees: reading a connection's secret. Every failure
// reads as "no secret".
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual std::optional<std::string> get(const std::string& connection_id, const std::string& category) = 0;

    // Whether the keyring was locked at the last call: a secret may be there unseen.
    virtual bool keyring_locked() { return false; }
    // Asks the keyring to unlock, so that the desktop shows its prompt, and
    // waits for the answer. Only for a provider run off the main thread and
    // with no lock held: the wait is the user's. True when it is unlocked now.
    virtual bool unlock_keyring() { return false; }
};

// What the connection commands also need: storing and removing a connection's API key.
class WritableSecretStore : public SecretStore {
public:
    // Creates the item or replaces its secret; the error is a text for the user.
    virtual Result<void> set(const std::string& connection_id, const std::string& secret) = 0;
    // Never fails; the outcome is only logged.
    virtual void remove(const std::string& connection_id) = 0;
};

}  // namespace korvala
