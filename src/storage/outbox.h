#pragma once

#include "error.h"
#include "storage/file.h"
#include "storage/store.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The outbox file name of a peer: "outbox-", the SHA-256 (hexadecimal) of the peer text after full
// Unicode lower-casing, ".bin"; so two peer texts that differ only in letter case share one file.
std::string outbox_file_name(std::string_view peer);

// Keeps one conversation's queue of unsent messages; "[]" deletes it. While the store is locked the
// queue is kept in memory until it is taken. Over 20 MiB it fails with `os` "the cache is too big".
Result<void> outbox_write(LocalStore& store, std::string_view peer, std::string text);

// The queue of one conversation as it stands, without taking it: the one kept in memory while the
// store was locked, else the file's text; none when there is neither or the file does not open.
std::optional<std::string> outbox_read(LocalStore& store, std::string_view peer);

// Takes every queue: the ones kept in memory and every queue file that opens; every queue file is
// deleted, whether it opened or not. Files are read only while the store is unlocked.
std::vector<std::string> outbox_take(LocalStore& store);

// The queue-file part of `outbox_take` over one listing of `folder`: entries that could not be read
// and other files are skipped, the rest read with `key` and deleted, in listing order.
std::vector<std::string> take_listed_queues(std::filesystem::path const& folder, StorageKey const& key, std::span<ListedEntry const> listing);
