// Sealing and opening a 20 MiB document with the store's code, against OpenSSL's own AES-256-GCM on
// the same bytes (preallocated buffers, no copies). Prints one JSON object of milliseconds per run.

#include "storage/crypto.h"
#include "storage/doc.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// OpenSSL alone: one AES-256-GCM pass over `in` into `out`, with the tag at `tag`.
bool openssl_gcm(bool encrypting, unsigned char const* key, unsigned char const* nonce, unsigned char const* in, std::size_t size,
    unsigned char* out, unsigned char* tag)
{
    // No additional authenticated data and the default 12-byte GCM nonce. `size` is passed as an
    // int, so it must fit in one.
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context { EVP_CIPHER_CTX_new() };
    int written = 0;
    int final_written = 0;
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key, nonce, encrypting ? 1 : 0) != 1)
        return false;
    if (EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(size)) != 1)
        return false;
    // Opening must set the expected 16-byte tag before the final step, since `EVP_CipherFinal_ex`
    // is where GCM checks it and fails on a mismatch.
    if (!encrypting && EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) != 1)
        return false;
    if (EVP_CipherFinal_ex(context.get(), out + written, &final_written) != 1)
        return false;
    // Sealing reads the tag only after the final step; opening has nothing more to do once that
    // step succeeded.
    return !encrypting || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) == 1;
}

// Times a single call of `work` on the steady clock, in milliseconds.
template<typename F>
double milliseconds(F&& work)
{
    auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Any failed check ends the whole benchmark with status 1, so no partial JSON is printed.
[[noreturn]] void fail(char const* what)
{
    std::fprintf(stderr, "bench_sealing: %s\n", what);
    std::exit(1);
}

}

int main(int argc, char** argv)
{
    // Seven counted runs by default; a non-numeric argument gives 0, leaving only the uncounted
    // first pass and empty arrays.
    int runs = argc > 1 ? std::atoi(argv[1]) : 7;
    std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();

    // A document of the largest size the store keeps, JSON-like text.
    std::string document;
    document.reserve(limits::document_bytes);
    // Each record is under 80 bytes (about 65 with a six-digit id), so the margin keeps the text
    // from passing the limit. The resize then pads it with spaces to exactly `document_bytes`.
    for (int line = 0; document.size() + 80 < limits::document_bytes; ++line)
        document += "{\"id\":\"" + std::to_string(line) + "\",\"from\":\"ann\",\"text\":\"a line of the conversation\"},";
    document.resize(limits::document_bytes, ' ');

    StorageKey::Bytes key_bytes;
    unsigned char nonce[12];
    RAND_bytes(key_bytes.data(), static_cast<int>(key_bytes.size()));
    RAND_bytes(nonce, sizeof nonce);
    StorageKey key { key_bytes };
    auto const* plain = reinterpret_cast<unsigned char const*>(document.data());
    std::vector<unsigned char> cipher(document.size());
    std::vector<unsigned char> opened(document.size());
    unsigned char tag[16];

    // The file is written once here, read back in every run, and removed after the loop.
    DocumentStore store { folder / "bench-messenger.bin", key };
    if (!store.write_document(document))
        fail("the document could not be written");

    // One array of timings per measurement, next to the document's size in bytes.
    nlohmann::json results = { { "bytes", document.size() } };
    for (char const* name : { "seal", "seal_reference", "open", "open_reference", "read_document" })
        results[name] = nlohmann::json::array();
    // The first pass touches every buffer and the file once; it is not counted.
    for (int run = -1; run < runs; ++run) {
        ByteBuffer sealed;
        auto record = [&](char const* name, double ms) {
            if (run >= 0)
                results[name].push_back(ms);
        };
        // `sealed` is taken by the "open" timing of the same run, so sealing must come first.
        record("seal", milliseconds([&] { sealed = encrypt(key, document); }));
        record("seal_reference", milliseconds([&] {
            if (!openssl_gcm(true, key_bytes.data(), nonce, plain, document.size(), cipher.data(), tag))
                fail("OpenSSL did not seal");
        }));
        std::optional<std::string> text;
        record("open", milliseconds([&] { text = decrypt_text(key, sealed); }));
        // The round-trip is checked on every pass, the uncounted one included, but outside the
        // timed part.
        if (text != document)
            fail("the sealed document did not open to itself");
        record("open_reference", milliseconds([&] {
            // This opens the `cipher` and `tag` produced by this run's "seal_reference", which is
            // why the two reference passes keep that order.
            if (!openssl_gcm(false, key_bytes.data(), nonce, cipher.data(), cipher.size(), opened.data(), tag))
                fail("OpenSSL did not open");
        }));
        Result<std::optional<std::string>> read = std::nullopt;
        record("read_document", milliseconds([&] { read = store.read_document(); }));
        // `!read` catches a failed read; comparing with `document` also rejects an empty optional.
        if (!read || *read != document)
            fail("the stored document did not read back");
    }
    store.clear_document();
    std::printf("%s\n", results.dump().c_str());
    return 0;
}
