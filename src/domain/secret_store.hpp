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

// Items saved before the provider was recorded on them: taken as saved for
// the provider asked for (and recorded so from then on), or left out.
enum class Unmarked { Adopt, Skip };

// What a lookup found: the secret, or whether an item is there that the
// locked keyring does not let us read.
struct SecretLookup {
    std::optional<std::string> secret;
    bool locked = false;
};

// What the action engine sees: reading a connection's secret. A secret is
// saved for one provider and is found only for that provider. Every failure
// reads as "no secret".
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup lookup(const std::string& connection_id, const std::string& category,
                                const std::string& provider_id, Unmarked unmarked) = 0;
    std::optional<std::string> get(const std::string& connection_id, const std::string& category,
                                   const std::string& provider_id, Unmarked unmarked = Unmarked::Adopt) {
        return lookup(connection_id, category, provider_id, unmarked).secret;
    }

    // Whether the keyring was locked at the last call: a secret may be there unseen.
    virtual bool keyring_locked() { return false; }
    // After a call that met the lock: asks the keyring to unlock, the default
    // collection included, so that the desktop shows its prompt, and waits
    // for the answer. Only off the main thread and with no lock held: the
    // wait is the user's. True when it is unlocked now.
    virtual bool unlock_keyring() { return false; }
};

// What the connection commands also need: storing and removing a connection's API key.
class WritableSecretStore : public SecretStore {
public:
    // Creates the connection's item for the provider or replaces its secret;
    // the items saved for other providers stay. The error is a text for the user.
    virtual Result<void> set(const std::string& connection_id, const std::string& provider_id,
                             const std::string& secret) = 0;
    // Removes every item of the connection, whatever its provider. Never
    // fails; the outcome is only logged.
    virtual void remove(const std::string& connection_id) = 0;
};

}  // namespace korvala
