#include "storage/doc.h"

#include "storage/crypto.h"
#include "storage/file.h"

#include <mutex>
#include <system_error>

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

std::optional<std::string> DocumentStore::read_document() const
{
    auto key = m_key.get();
    if (!key) {
        std::shared_lock lock(m_held_mutex);
        return m_held;
    }
    // Read and opened in one buffer: the document can be 20 MiB.
    auto text = read_whole_file_text(m_file, limits::sealed_file_bytes);
    if (!text || !open_in_place(*key, *text) || !is_valid_utf8({ reinterpret_cast<std::uint8_t const*>(text->data()), text->size() }))
        return std::nullopt;
    return text;
}

Result<void> DocumentStore::write_document(std::string text)
{
    if (text.size() > limits::document_bytes)
        return std::unexpected(AppError::os_error(std::string(document_texts::too_big)));
    auto key = m_key.get();
    if (!key) {
        std::unique_lock lock(m_held_mutex);
        m_held = std::move(text);
        return {};
    }
    std::error_code error;
    std::filesystem::create_directories(m_file.parent_path(), error);
    if (error)
        return std::unexpected(AppError::io_error(error));
    std::span bytes { reinterpret_cast<std::uint8_t*>(text.data()), text.size() };
    SealedEnds ends = seal_in_place(*key, bytes);
    std::span<std::uint8_t const> const parts[] = { ends.nonce, bytes, ends.tag };
    return replace_file(m_file, temporary_file(), parts);
}

void DocumentStore::clear_document()
{
    {
        std::unique_lock lock(m_held_mutex);
        m_held.reset();
    }
    std::error_code ignored;
    std::filesystem::remove(m_file, ignored);
}
