#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "domain/secret_store.hpp"

namespace korvala::secrets {

// How a keyring call failed, so the store can tell an outage from a single refusal.
enum class KeyringFault {
    Unavailable,  // no Secret Service on the session bus (or no session bus)
    Locked,       // the keyring is locked and was not unlocked
    NoAnswer,     // the service did not answer before the deadline, or the call was cancelled
    Other,
};

struct KeyringError {
    KeyringFault fault = KeyringFault::Other;
    std::string description;  // the keyring layer's wording; never holds the secret
};

template <class T>
using KeyringResult = tl::expected<T, KeyringError>;

// Generic password items addressed by service, account and the provider
// the secret was saved for. The platform adapter talks to the Secret
// Service; tests may use a fake. Every call gives up at its deadline.
class Keyring {
public:
    virtual ~Keyring() = default;
    // The account's item saved for `provider`; with Unmarked::Adopt an item
    // without a provider counts as saved for it, and has it recorded when the
    // keyring lets us. None: there is no such item.
    virtual KeyringResult<std::optional<std::string>> read(const std::string& service, const std::string& account,
                                                           const std::string& provider, Unmarked unmarked,
                                                           SecretDeadline deadline) = 0;
    // Creates the item for the provider or replaces its secret; an item
    // without a provider is never touched (only a read may adopt it), nor
    // are other providers' items.
    virtual KeyringResult<void> write(const std::string& service, const std::string& account,
                                      const std::string& provider, const std::string& secret,
                                      SecretDeadline deadline) = 0;
    // Every item of the account. False: there was none.
    virtual KeyringResult<bool> erase(const std::string& service, const std::string& account,
                                      SecretDeadline deadline) = 0;
    // Asks the service to unlock the service's locked items and the default
    // collection, so that the desktop shows its prompt, and waits at most
    // `timeout` for the answer. True: nothing of it is locked now; false:
    // the prompt was dismissed or not answered in time (it stays open for
    // the user; a later answer is harmless).
    virtual KeyringResult<bool> unlock(const std::string& service, std::chrono::milliseconds timeout) = 0;
    // Ends every call in flight with NoAnswer, and every later one at once.
    virtual void cancel_all() = 0;
};

}  // namespace korvala::secrets
