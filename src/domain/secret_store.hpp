#pragma once

#include <chrono>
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

// When a keyring call stops waiting for the service: the Secret Service
// takes no time-out per call, and one that never answers would hold its
// caller for ever. The wait for the secret-store lock counts too.
using SecretDeadline = std::chrono::steady_clock::time_point;

inline SecretDeadline secret_deadline_in(std::chrono::milliseconds wait) {
    return std::chrono::steady_clock::now() + wait;
}

// A run may wait as long as an unlock: the service may be asking the user.
inline constexpr std::chrono::seconds kRunSecretWait{60};
// A key save or delete is the user's own click: a failure soon says more than a wait.
inline constexpr std::chrono::seconds kSecretChangeWait{5};

// What a lookup found: the secret, or whether an item is there that the
// locked keyring does not let us read, or that the service (or the lock
// before it) did not answer before the deadline.
struct SecretLookup {
    std::optional<std::string> secret;
    bool locked = false;
    bool unanswered = false;
};

// What the action engine sees: reading a connection's secret. A secret is
// saved for one provider and is found only for that provider. Every failure
// reads as "no secret".
class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual SecretLookup lookup(const std::string& connection_id, const std::string& category,
                                const std::string& provider_id, Unmarked unmarked, SecretDeadline deadline) = 0;
    SecretLookup lookup(const std::string& connection_id, const std::string& category, const std::string& provider_id,
                        Unmarked unmarked) {
        return lookup(connection_id, category, provider_id, unmarked, secret_deadline_in(kRunSecretWait));
    }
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

    // The program is stopping: ends every keyring call in flight, an unlock's
    // wait included, and every later one at once. Needs no lock.
    virtual void cancel_all() {}
};

// What the connection commands also need: storing and removing a connection's API key.
class WritableSecretStore : public SecretStore {
public:
    // Creates the connection's item for the provider or replaces its secret;
    // the items saved for other providers stay. The error is a text for the user.
    virtual Result<void> set(const std::string& connection_id, const std::string& provider_id,
                             const std::string& secret, SecretDeadline deadline) = 0;
    Result<void> set(const std::string& connection_id, const std::string& provider_id, const std::string& secret) {
        return set(connection_id, provider_id, secret, secret_deadline_in(kSecretChangeWait));
    }
    // Removes every item of the connection, whatever its provider. Never
    // fails; the outcome is only logged.
    virtual void remove(const std::string& connection_id, SecretDeadline deadline) = 0;
    void remove(const std::string& connection_id) { remove(connection_id, secret_deadline_in(kSecretChangeWait)); }
};

}  // namespace korvala
