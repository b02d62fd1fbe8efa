/*
 * A simulated secret store keyed by an account, built from connection and category, plus an
 * optional provider id; no provider marks an item saved without one. Every service call passes
 * through answered, which can make it hang until its deadline or until cancel_all, so an
 * unresponsive service can be tested. A locked keyring hides secrets and blocks writes until
 * unlock_keyring, which runs an optional hook and then unlocks only if granted.
 */
#include "doubles/memory_secret_store.hpp"

namespace korvala::testing {

bool MemorySecretStore::answered(std::unique_lock<std::mutex>& lock, SecretDeadline deadline) {
    last_deadline_ = deadline;
    // Answers at once unless silenced or cancelled. Once cancelled_ is set, the wait's predicate
    // is already true, so every later call gives up immediately.
    if (!silent_ && !cancelled_) return true;
    ++waiting_;
    wake_.wait_until(lock, deadline, [&] { return cancelled_; });
    --waiting_;
    ++given_up_;
    return false;
}

SecretLookup MemorySecretStore::lookup(const std::string& connection_id, const std::string& category,
                                       const std::string& provider_id, Unmarked unmarked, SecretDeadline deadline) {
    std::unique_lock lock(mutex_);
    auto account = secret_account(connection_id, category);
    reads_.push_back(account);
    // A call that gave up returns no secret, with the third field set.
    if (!answered(lock, deadline)) return {std::nullopt, false, true};
    auto found = items_.find({account, provider_id});
    // With Adopt, an item saved without a provider under the same account is used.
    if (found == items_.end() && unmarked == Unmarked::Adopt) found = items_.find({account, std::nullopt});
    if (found == items_.end()) return {};
    // A locked keyring reports that the item exists but hides it, and leaves an unmarked item
    // unmoved.
    if (locked_) return {std::nullopt, true};
    std::string secret = found->second;
    // Reading an unmarked item moves it to this provider's key, so the next lookup finds it
    // directly.
    if (!found->first.second) {  // now recorded as the provider's
        items_.erase(found);
        items_[{account, provider_id}] = secret;
    }
    return {std::move(secret), false};
}

// An item saved before providers were recorded stays: whose it is, only a read can tell.
Result<void> MemorySecretStore::set(const std::string& connection_id, const std::string& provider_id,
                                    const std::string& secret, SecretDeadline deadline) {
    std::unique_lock lock(mutex_);
    if (!answered(lock, deadline)) return fail("Failed to save secret: the Secret Service did not answer in time");
    if (write_error_) return fail(*write_error_);
    if (locked_) return fail("Failed to save secret: the keyring is locked");
    // Only the API-key category is written. A different provider id adds a second item under the
    // same account.
    items_[{secret_account(connection_id, kApiKeyCategory), provider_id}] = secret;
    return {};
}

void MemorySecretStore::remove(const std::string& connection_id, SecretDeadline deadline) {
    std::unique_lock lock(mutex_);
    // The removal is recorded even when the call then gives up or the keyring is locked.
    removed_.push_back(connection_id);
    if (!answered(lock, deadline)) return;
    if (locked_) return;
    auto account = secret_account(connection_id, kApiKeyCategory);
    // This erases every item of the account, whatever its provider, marked or not.
    std::erase_if(items_, [&](const auto& item) { return item.first.first == account; });
}

void MemorySecretStore::put(const std::string& connection_id, const std::string& category, const std::string& secret,
                            const std::optional<std::string>& provider_id) {
    std::lock_guard lock(mutex_);
    items_[{secret_account(connection_id, category), provider_id}] = secret;
}

std::map<std::string, std::string> MemorySecretStore::items() const {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::string> out;
    // Keys are flattened to "account@provider", and unmarked items to just the account.
    for (const auto& [key, secret] : items_) out[key.second ? key.first + "@" + *key.second : key.first] = secret;
    return out;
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
    // The hook runs without the lock, so it may call back into the store.
    if (check) check();
    std::lock_guard lock(mutex_);
    if (grant_unlock_) locked_ = false;
    // When unlock is not granted, the keyring stays locked and this returns false.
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

void MemorySecretStore::cancel_all() {
    {
        std::lock_guard lock(mutex_);
        // cancelled_ is never reset, so every later call also gives up.
        cancelled_ = true;
    }
    wake_.notify_all();
}

void MemorySecretStore::stop_answering() {
    std::lock_guard lock(mutex_);
    silent_ = true;
}

int MemorySecretStore::calls_waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

int MemorySecretStore::calls_given_up() const {
    std::lock_guard lock(mutex_);
    return given_up_;
}

SecretDeadline MemorySecretStore::last_deadline() const {
    std::lock_guard lock(mutex_);
    return last_deadline_;
}

void MemorySecretStore::fail_writes_with(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(error);
}

}  // namespace korvala::testing
