#pragma once

#include <memory>

#include "infrastructure/secrets/keyring.hpp"

namespace korvala::platform::secret_service {

// The user's keyring through the freedesktop Secret Service (libsecret):
// items of a schema with the attributes "service", "account" and "provider"
// (the provider the secret was saved for; absent on items saved before it was
// recorded), stored in the default collection as text/plain. Calls block
// until the service answers or their deadline passes.
std::unique_ptr<secrets::Keyring> make_secret_service_keyring();

}  // namespace korvala::platform::secret_service
