/*
 * Builds a throwaway certificate chain with OpenSSL: a self-signed authority and a server
 * certificate it signs, each on a fresh P-256 key, returned as three PEM strings. make_certificate
 * fills in serial, validity, names and extensions; passing no issuer makes the certificate sign
 * itself and marks it as an authority. Any failed OpenSSL step aborts the process through check.
 * shared_test_certificates builds the set on its first call and returns the same object
 * afterwards.
 */
#include "test_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Prints which step failed and aborts; there is no error path back to callers, so every helper
// here returns only on success.
void check(bool ok, char const* what)
{
    if (!ok) {
        std::fprintf(stderr, "test certificates: %s failed\n", what);
        std::abort();
    }
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key make_key()
{
    Key key { EVP_EC_gen("P-256") };
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "X509V3_EXT_conf_nid");
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

Cert make_certificate(EVP_PKEY* key, char const* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial)
{
    Cert cert { X509_new() };
    // The value 2 means X.509 version 3, which is needed for the extensions added below.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Valid from one hour ago (so a slightly slow clock still accepts it) until 86400 seconds, one
    // day, from now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name), -1, -1, 0);
    // With no issuer the issuer name is the certificate's own subject, which makes it self-signed.
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : cert.get();
    if (!issuer) {
        // keyCertSign lets the authority sign the server certificate; its "hash" subject key
        // identifier is what the server's "keyid" authority key identifier refers to.
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost");
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // issuer_key must belong to issuer, or to the certificate itself when self-signed; the caller
    // passes ca_key in both cases.
    check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "X509_sign");
    return cert;
}

template<typename Write>
std::string to_pem(Write write)
{
    BIO* bio = BIO_new(BIO_s_mem());
    check(write(bio) == 1, "PEM write");
    char* data = nullptr;
    // The pointer refers into the BIO's own buffer, so the bytes are copied into pem before
    // BIO_free releases it.
    long length = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return pem;
}

}

TestCertificates make_test_certificates()
{
    Key ca_key = make_key();
    Cert ca = make_certificate(ca_key.get(), "Vorn test authority", nullptr, ca_key.get(), 1);
    Key server_key = make_key();
    Cert server = make_certificate(server_key.get(), "localhost", ca.get(), ca_key.get(), 2);
    TestCertificates result;
    result.ca_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, ca.get()); });
    result.server_certificate_pem = to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, server.get()); });
    result.server_key_pem = to_pem([&](BIO* bio) { return PEM_write_bio_PrivateKey(bio, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return result;
}

TestCertificates const& shared_test_certificates()
{
    // A function-local static is initialized once, on first call, and C++ makes that
    // initialization thread-safe.
    static TestCertificates const certificates = make_test_certificates();
    return certificates;
}
