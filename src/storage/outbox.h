#pragma once

#include "error.h"
#include "storage/store.h"

#include <string>
#include <string_view>
#include <vector>

// The outbox file name of a peer: "outbox-", the SHA-256 (hexadecimal) of the peer text after full
// Unicode lower-casing, ".bin"; so two peer texts that differ only in letter case share one file.
std::string outbox_file_name(std::string_view peer);

// Keeps one conversation's queue of unsent messages; "[]" deletes it. Does nothing while the store is locked.
Result<void> outbox_write(LocalStore& store, std::string_view peer, std::string_view text);

// Takes every queue: answers the texts that open and deletes every queue file. Empty while locked.
std::vector<std::string> outbox_take(LocalStore& store);
