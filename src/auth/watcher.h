#pragma once

// Keeps the local store and the windows in step with the session.

#include "contract/event_table.h"
#include "net/vorn.h"
#include "storage/store.h"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string_view>

// Follows `signed_in` for as long as the process runs: after each change it unlocks the local store
// (signed in) or clears it (signed out), then emits `account` with the Account as it is at that moment.
// A sign-out it did not get to see before the next sign-in still clears the store first, so nothing of
// the previous session reaches the next one. Emits nothing at start; ends only when the watch goes away.
boost::asio::awaitable<void> account_watcher(std::shared_ptr<ApiClient> client, std::shared_ptr<LocalStore> store, TypedEvents events);
