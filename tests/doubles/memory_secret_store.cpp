#include "doubles/memory_secret_store.hpp"

namespace korvala::testing {

std::optional<std::string> MemorySecretStore::get(const std::string& connection_id, const std::string& category) {
    std::lock_guard lock(mutex_);
    auto account = secret_account(connection_id, category);
    reads_.push_back(account);
    if (locked_) return std::nullopt;
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

Result<void> MemorySecretStore::set(const std::string& connection_id, const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (write_error_) return fail(*write_error_);
    if (locked_) return fail("Failed to save secret: the keyring is locked");
    items_[secret_account(connection_id, kApiKeyCategory)] = secret;
    return {};
}

void MemorySecretStore::remove(const std::string& connection_id) {
    std::lock_guard lock(mutex_);
    removed_.push_back(connection_id);
    if (!locked_) items_.erase(secret_account(connection_id, kApiKeyCategory));
}

void MemorySecretStore::put(const std::string& connection_id, const std::string& category, const std::string& secret) {
    std::lock_guard lock(mutex_);
    items_[secret_account(connection_id, category)] = secret;
}

std::map<std::string, std::string> MemorySecretStore::items() const {
    std::lock_guard lock(mutex_);
    return items_;
}

std::vector<std::string> MemorySecretStore::removed_ids() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

std::vector<std::string> MemorySecretStore::read_accounts() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

bool MemorySecretStore::keyring_locked() {
    std::lock_guard lock(mutex_);
    return locked_;
}

bool MemorySecretStore::unlock_keyring() {
    std::function<void()> check;
    {
        std::lock_guard lock(mutex_);
        ++unlock_requests_;
        check = on_unlock_;
    }
    if (check) check();
    std::lock_guard lock(mutex_);
    if (grant_unlock_) locked_ = false;
    return !locked_;
}

void MemorySecretStore::lock_keyring(bool grant, std::function<void()> on_unlock) {
    std::lock_guard lock(mutex_);
    locked_ = true;
    grant_unlock_ = grant;
    on_unlock_ = std::move(on_unlock);
}

int MemorySecretStore::unlock_requests() const {
    std::lock_guard lock(mutex_);
    return unlock_requests_;
}

void MemorySecretStore::fail_writes_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

}  // namespace korvala::testing
