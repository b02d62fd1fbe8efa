#include "doubles/memory_secret_store.hpp"

namespace korvala::testing {

std::optional<std::string> MemorySecretStore::get(const std::string& connection_id, const std::string& category) {
    std::lock_guard lock(mutex_);
    auto account = secret_account(connection_id, category);
    reads_.push_back(account);
    auto it = items_.find(account);
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

Result<void> MemorySecretStore::set(const std::string& connection_id, const std::string& secret) {
    std::lock_guard lock(mutex_);
    if (write_error_) return fail(*write_error_);
    items_[secret_account(connection_id, kApiKeyCategory)] = secret;
    return {};
}

void MemorySecretStore::remove(const std::string& connection_id) {
    std::lock_guard lock(mutex_);
    removed_.push_back(connection_id);
    items_.erase(secret_account(connection_id, kApiKeyCategory));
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

void MemorySecretStore::fail_writes_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

}  // namespace korvala::testing
