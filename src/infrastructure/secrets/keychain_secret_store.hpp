#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/secret_store.hpp"
#include "infrastructure/secrets/keyring.hpp"

namespace korvala::secrets {

// Connection secrets in the user's keyring (service "Korvala", account
// "<connection id>::<category>", and the provider the secret was saved for:
// one item per provider). Nothing is cached: every call asks the
// keyring. When the keyring becomes unavailable or locked, that is logged at
// error level once, until a call succeeds again.
class KeychainSecretStore final : public WritableSecretStore {
public:
    // An unlock prompt left unanswered for `unlock_timeout` is no longer waited for.
    explicit KeychainSecretStore(std::unique_ptr<Keyring> keyring,
                                 std::chrono::milliseconds unlock_timeout = std::chrono::seconds(60));

    using SecretStore::lookup;
    using WritableSecretStore::remove;
    using WritableSecretStore::set;
    SecretLookup lookup(const std::string& connection_id, const std::string& category, const std::string& provider_id,
                        Unmarked unmarked, SecretDeadline deadline) override;
    Result<void> set(const std::string& connection_id, const std::string& provider_id, const std::string& secret,
                     SecretDeadline deadline) override;
    void remove(const std::string& connection_id, SecretDeadline deadline) override;
    void cancel_all() override;

    bool keyring_locked() override;
    // Safe without the secret-store lock, and meant to be called so. One
    // prompt at a time: a caller that waited for another's prompt takes its answer.
    bool unlock_keyring() override;

private:
    enum class ServiceState { Usable, Unavailable, Locked };

    void note_success();
    void note_failure(const KeyringError& error);

    std::unique_ptr<Keyring> keyring_;
    std::chrono::milliseconds unlock_timeout_;
    std::mutex state_mutex_;
    ServiceState state_ = ServiceState::Usable;
    std::mutex unlock_mutex_;            // held while a prompt is open
    std::uint64_t unlock_requests_ = 0;  // under state_mutex_
    bool last_unlock_granted_ = false;   // under state_mutex_
};

}  // namespace korvala::secrets
