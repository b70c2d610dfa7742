#include "storage/doc.h"

#include "storage/crypto.h"
#include "storage/file.h"
#include "util/verify.h"

#include <mutex>
#include <system_error>
#include <utility>

Result<void> write_sealed_text(StorageKey const& key, std::filesystem::path const& file, std::filesystem::path const& temporary, std::string& text)
{
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error)
        return std::unexpected(AppError::io_error(error));
    std::span bytes { reinterpret_cast<std::uint8_t*>(text.data()), text.size() };
    SealedEnds ends = seal_in_place(key, bytes);
    std::span<std::uint8_t const> const parts[] = { ends.nonce, bytes, ends.tag };
    auto written = replace_file(file, temporary, parts);
    if (!written) {
        // Only on a failure is the sealed text put together once more, to open it back into the plaintext.
        text.insert(text.begin(), ends.nonce.begin(), ends.nonce.end());
        text.append(ends.tag.begin(), ends.tag.end());
        VERIFY(open_in_place(key, text));
    }
    return written;
}

DocumentStore::DocumentStore(std::filesystem::path file, std::optional<StorageKey> key)
    : m_file(std::move(file))
    , m_key(std::move(key))
{
}

std::filesystem::path DocumentStore::temporary_file() const
{
    auto path = m_file;
    path.replace_extension(".tmp");
    return path;
}

Result<std::optional<std::string>> DocumentStore::read_document() const
{
    auto key = m_key.get();
    {
        std::shared_lock lock(m_held_mutex);
        if (!key)
            return m_held;
        // Newer than the file: the disk refused it.
        if (m_unwritten)
            return m_unwritten;
    }
    // Read and opened in one buffer: the document can be 20 MiB.
    auto text = read_whole_file_text(m_file, limits::sealed_file_bytes);
    if (!text)
        return std::unexpected(AppError::io_error(text.error()));
    if (!*text || !open_in_place(*key, **text) || !is_valid_utf8({ reinterpret_cast<std::uint8_t const*>((*text)->data()), (*text)->size() }))
        return std::optional<std::string>();
    return std::move(*text);
}

Result<void> DocumentStore::write_document(std::string text)
{
    if (text.size() > limits::document_bytes)
        return std::unexpected(AppError::os_error(std::string(document_texts::too_big)));
    // The key is held for the whole write: an erase of the store waits for it, and so never meets a
    // write that recreates what it removed.
    return m_key.while_held([&](std::optional<StorageKey> const& key) { return write_with(key, std::move(text)); });
}

Result<void> DocumentStore::write_with(std::optional<StorageKey> const& key, std::string text)
{
    if (!key) {
        std::unique_lock lock(m_held_mutex);
        m_held = std::move(text);
        return {};
    }
    if (storage_hooks::write_begun)
        storage_hooks::write_begun(m_file);
    auto written = write_sealed_text(*key, m_file, temporary_file(), text);
    std::unique_lock lock(m_held_mutex);
    if (written)
        m_unwritten.reset();
    else
        m_unwritten = std::move(text);
    return written;
}

bool DocumentStore::write_unwritten()
{
    return m_key.while_held([&](std::optional<StorageKey> const& key) {
        auto text = take_unwritten();
        // Without a key the store was erased since: what it refused goes with it.
        if (!text || !key)
            return true;
        return write_with(key, std::move(*text)).has_value();
    });
}

bool DocumentStore::has_unwritten() const
{
    std::shared_lock lock(m_held_mutex);
    return m_unwritten.has_value();
}

std::optional<std::string> DocumentStore::take_unwritten()
{
    std::unique_lock lock(m_held_mutex);
    return std::exchange(m_unwritten, std::nullopt);
}

void DocumentStore::clear_document()
{
    {
        std::unique_lock lock(m_held_mutex);
        m_held.reset();
        m_unwritten.reset();
    }
    (void)remove_file(m_file);
}
