#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "domain/secret_store.hpp"
#include "infrastructure/secrets/keyring.hpp"

namespace korvala::secrets {

// Connection secrets in the user's keyring (service "Korvala", account
// "<connection id>::<category>"). Nothing is cached: every call asks the
// keyring. When the keyring becomes unavailable or locked, that is logged at
// error level once, until a call succeeds again.
class KeychainSecretStore final : public WritableSecretStore {
public:
    explicit KeychainSecretStore(std::unique_ptr<Keyring> keyring);

    std::optional<std::string> get(const std::string& connection_id, const std::string& category) override;
    Result<void> set(const std::string& connection_id, const std::string& secret) override;
    void remove(const std::string& connection_id) override;

private:
    enum class ServiceState { Usable, Unavailable, Locked };

    void note_success();
    void note_failure(const KeyringError& error);

    std::unique_ptr<Keyring> keyring_;
    std::mutex state_mutex_;
    ServiceState state_ = ServiceState::Usable;
};

}  // namespace korvala::secrets
