#include "tools/bridge/TlsFiles.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>

#include "tools/formats/Sanitize.h"

namespace kinlume::bridge {

namespace {

// OpenSSL's reason for the last failure, such as "no certificate or crl found".
std::string Reason() {
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    ERR_clear_error();
    return reason ? " (" + tools::Sanitize(reason) + ")" : "";
}

}  // namespace

std::string CheckTlsFiles(const std::string& ca, const std::string& cert, const std::string& key) {
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return "--mqtt-tls-ca: cannot set up TLS" + Reason();
    ERR_clear_error();
    if (SSL_CTX_load_verify_locations(context.get(), ca.c_str(), nullptr) != 1)
        return "--mqtt-tls-ca: " + ca + " holds no CA certificate in PEM form" + Reason();
    if (cert.empty()) return {};
    if (SSL_CTX_use_certificate_chain_file(context.get(), cert.c_str()) != 1)
        return "--mqtt-tls-cert: " + cert + " holds no certificate in PEM form" + Reason();
    // The key alone first, so that a key of another certificate is told as such.
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(key.c_str(), "r"), BIO_free);
    if (!file) return "--mqtt-tls-key: cannot read " + key + Reason();
    // An encrypted key asks for its pass phrase, which libmosquitto asks the
    // user for when it connects: here it is only noted that it was asked for.
    bool asked = false;
    auto note = [](char*, int, int, void* user) {
        *static_cast<bool*>(user) = true;
        return 0;
    };
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(PEM_read_bio_PrivateKey(file.get(), nullptr, note, &asked), EVP_PKEY_free);
    if (!pkey) {
        if (asked) return {};
        return "--mqtt-tls-key: " + key + " holds no private key in PEM form" + Reason();
    }
    if (SSL_CTX_use_PrivateKey(context.get(), pkey.get()) != 1 || SSL_CTX_check_private_key(context.get()) != 1)
        return "--mqtt-tls-key: " + key + " is not the key of " + cert + Reason();
    return {};
}

}  // namespace kinlume::bridge
