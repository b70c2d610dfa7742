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

// Keeps one conversation's queue of unsent messages; "[]" deletes it. While the store is locked, and
// when the disk refuses the write (which then fails all the same), the queue is kept in memory until it
// is written or taken. Over 20 MiB it fails with `os` "the cache is too big".
Result<void> outbox_write(LocalStore& store, std::string_view peer, std::string text);

// The queue of one conversation as it stands, without taking it: the one kept in memory, else the
// file's text; none when there is neither or the file does not open; an error when it cannot be read.
Result<std::optional<std::string>> outbox_read(LocalStore& store, std::string_view peer);

// Every queue as it stands, for the buddy list to take over: the ones kept in memory and every queue
// file that opens. Nothing is removed for that but the files that do not open with the key; the queues
// stay where they are until `outbox_release` is given them back once they are stored elsewhere. A file
// or folder that cannot be read fails the whole call, and nothing is removed then.
Result<std::vector<std::string>> outbox_list(LocalStore& store);

// Removes each queue (kept in memory or on disk, the removal flushed) that still holds exactly one of
// `texts`; a queue written anew since it was listed stays. Answers the first failure, having gone on.
Result<void> outbox_release(LocalStore& store, std::span<std::string const> texts);

// The queue-file part of `outbox_list` over one listing of `folder`: entries that could not be read
// and other files are skipped, the rest read with `key` in listing order; files that do not open with
// the key are removed.
Result<std::vector<std::string>> list_queues_in(std::filesystem::path const& folder, StorageKey const& key, std::span<ListedEntry const> listing);

// Tries again to write the queues kept in memory, while the store has a key; answers whether none is
// left unwritten.
bool write_held_queues(LocalStore& store);
