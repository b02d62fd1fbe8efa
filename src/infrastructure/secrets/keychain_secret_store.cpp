#include "infrastructure/secrets/keychain_secret_store.hpp"

#include <spdlog/spdlog.h>

namespace korvala::secrets {
namespace {

const std::string kService(kSecretService);
const std::string kApiKey(kApiKeyCategory);

// The keyring stores attributes as C strings: an account (or provider) with a
// NUL byte would silently name another item, so it cannot be addressed at all.
std::optional<std::string> address_error(const std::string& attribute, std::string_view what = "account name") {
    if (attribute.find('\0') != std::string::npos) return "the " + std::string(what) + " contains a NUL character";
    return std::nullopt;
}

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::unique_ptr<Keyring> keyring, std::chrono::milliseconds unlock_timeout)
    : keyring_(std::move(keyring)), unlock_timeout_(unlock_timeout) {}

bool KeychainSecretStore::keyring_locked() {
    std::lock_guard lock(state_mutex_);
    return state_ == ServiceState::Locked;
}

bool KeychainSecretStore::unlock_keyring() {
    std::uint64_t before = 0;
    {
        std::lock_guard lock(state_mutex_);
        before = unlock_requests_;
    }
    std::lock_guard one_prompt(unlock_mutex_);
    {
        std::lock_guard lock(state_mutex_);
        if (unlock_requests_ != before) return last_unlock_granted_;
        if (state_ != ServiceState::Locked) return true;
    }
    auto unlocked = keyring_->unlock(kService, unlock_timeout_);
    if (!unlocked) note_failure(unlocked.error());
    bool granted = unlocked && *unlocked;
    std::lock_guard lock(state_mutex_);
    ++unlock_requests_;
    last_unlock_granted_ = granted;
    if (granted) state_ = ServiceState::Usable;
    spdlog::debug("Keyring unlock {}", granted ? "granted" : "not granted");
    return granted;
}

void KeychainSecretStore::note_success() {
    std::lock_guard lock(state_mutex_);
    state_ = ServiceState::Usable;
}

void KeychainSecretStore::cancel_all() { keyring_->cancel_all(); }

void KeychainSecretStore::note_failure(const KeyringError& error) {
    ServiceState next;
    switch (error.fault) {
        case KeyringFault::NoAnswer:
            // Said every time: each such call held its caller up to its deadline.
            spdlog::warn("Secret Service call gave up: {}", error.description);
            return;
        case KeyringFault::Unavailable:
            next = ServiceState::Unavailable;
            break;
        case KeyringFault::Locked:
            next = ServiceState::Locked;
            break;
        default:
            return;
    }
    std::lock_guard lock(state_mutex_);
    if (state_ == next) return;
    state_ = next;
    if (next == ServiceState::Unavailable)
        spdlog::error("Secret Service unavailable, connection secrets cannot be read or saved: {}", error.description);
    else
        spdlog::error("Secret Service keyring is locked, connection secrets cannot be read or saved: {}",
                      error.description);
}

SecretLookup KeychainSecretStore::lookup(const std::string& connection_id, const std::string& category,
                                         const std::string& provider_id, Unmarked unmarked, SecretDeadline deadline) {
    std::string account = secret_account(connection_id, category);
    if (address_error(account) || address_error(provider_id, "provider id")) return {};
    auto secret = keyring_->read(kService, account, provider_id, unmarked, deadline);
    if (secret)
        note_success();
    else
        note_failure(secret.error());
    if (secret && *secret) {
        spdlog::debug("Secret read: connection={}, category={}, found=true", connection_id, category);
        return {std::move(**secret), false};
    }
    spdlog::debug("Secret read: connection={}, category={}, found=false", connection_id, category);
    return {std::nullopt, !secret && secret.error().fault == KeyringFault::Locked,
            !secret && secret.error().fault == KeyringFault::NoAnswer};
}

Result<void> KeychainSecretStore::set(const std::string& connection_id, const std::string& provider_id,
                                      const std::string& secret, SecretDeadline deadline) {
    std::string account = secret_account(connection_id, kApiKey);
    if (auto problem = address_error(account)) return fail("Failed to create keyring entry: " + *problem);
    if (auto problem = address_error(provider_id, "provider id")) return fail("Failed to create keyring entry: " + *problem);
    auto written = keyring_->write(kService, account, provider_id, secret, deadline);
    if (!written) {
        note_failure(written.error());
        return fail("Failed to save secret: " + written.error().description);
    }
    note_success();
    spdlog::info("Secret saved: connection={}, category={}", connection_id, kApiKey);
    return {};
}

void KeychainSecretStore::remove(const std::string& connection_id, SecretDeadline deadline) {
    std::string account = secret_account(connection_id, kApiKey);
    if (address_error(account)) return;
    auto erased = keyring_->erase(kService, account, deadline);
    if (!erased) {
        note_failure(erased.error());
        spdlog::error(
            "Failed to delete secret '{}' from keyring: {}. Manual cleanup in your OS keychain may be required.",
            account, erased.error().description);
        return;
    }
    note_success();
    if (*erased)
        spdlog::info("Secret deleted: connection={}, category={}", connection_id, kApiKey);
    else
        spdlog::debug("Secret not found for deletion: {}", account);
}

}  // namespace korvala::secrets
