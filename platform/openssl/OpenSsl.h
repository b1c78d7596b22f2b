// OpenSSL for the layers that speak TLS or need its digests and random bytes: the entry points
// of libcrypto and libssl, each library loaded by its first use and shared by every layer for the
// process's life. Includes OpenSSL's headers; for .cpp files of those layers only. The loading
// calls are safe from any thread; a macro of OpenSSL's headers that calls into the library is
// written out through the entry point it calls.
#pragma once

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <string>

#include "platform/dl/LazyLibrary.h"

namespace tw::platform::openssl {

struct CryptoApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libcrypto.so.3";
    dl::Entry<decltype(&BIO_clear_flags)> BioClearFlags{this, "BIO_clear_flags"};
    dl::Entry<decltype(&BIO_get_data)> BioGetData{this, "BIO_get_data"};
    dl::Entry<decltype(&BIO_get_new_index)> BioGetNewIndex{this, "BIO_get_new_index"};
    dl::Entry<decltype(&BIO_meth_new)> BioMethNew{this, "BIO_meth_new"};
    dl::Entry<decltype(&BIO_meth_set_create)> BioMethSetCreate{this, "BIO_meth_set_create"};
    dl::Entry<decltype(&BIO_meth_set_ctrl)> BioMethSetCtrl{this, "BIO_meth_set_ctrl"};
    dl::Entry<decltype(&BIO_meth_set_destroy)> BioMethSetDestroy{this, "BIO_meth_set_destroy"};
    dl::Entry<decltype(&BIO_meth_set_puts)> BioMethSetPuts{this, "BIO_meth_set_puts"};
    dl::Entry<decltype(&BIO_meth_set_read)> BioMethSetRead{this, "BIO_meth_set_read"};
    dl::Entry<decltype(&BIO_meth_set_write)> BioMethSetWrite{this, "BIO_meth_set_write"};
    dl::Entry<decltype(&BIO_new)> BioNew{this, "BIO_new"};
    dl::Entry<decltype(&BIO_set_data)> BioSetData{this, "BIO_set_data"};
    dl::Entry<decltype(&BIO_set_flags)> BioSetFlags{this, "BIO_set_flags"};
    dl::Entry<decltype(&BIO_set_init)> BioSetInit{this, "BIO_set_init"};
    dl::Entry<decltype(&CRYPTO_memcmp)> CryptoMemcmp{this, "CRYPTO_memcmp"};
    dl::Entry<decltype(&ERR_clear_error)> ErrClearError{this, "ERR_clear_error"};
    dl::Entry<decltype(&ERR_error_string_n)> ErrErrorStringN{this, "ERR_error_string_n"};
    dl::Entry<decltype(&ERR_get_error)> ErrGetError{this, "ERR_get_error"};
    dl::Entry<decltype(&ERR_peek_error)> ErrPeekError{this, "ERR_peek_error"};
    dl::Entry<decltype(&EVP_Digest)> EvpDigest{this, "EVP_Digest"};
    dl::Entry<decltype(&EVP_md5)> EvpMd5{this, "EVP_md5"};
    dl::Entry<decltype(&HMAC)> Hmac{this, "HMAC"};
    dl::Entry<decltype(&RAND_bytes)> RandBytes{this, "RAND_bytes"};
    dl::Entry<decltype(&X509_VERIFY_PARAM_set1_ip_asc)> X509VerifyParamSet1IpAsc{
        this, "X509_VERIFY_PARAM_set1_ip_asc"};
    dl::Entry<decltype(&X509_verify_cert_error_string)> X509VerifyCertErrorString{
        this, "X509_verify_cert_error_string"};
};

// libssl needs libcrypto: a bound libssl has libcrypto's table bound as well.
struct SslApi : dl::SymbolTable {
    static constexpr const char* kSoname = "libssl.so.3";
    dl::Entry<decltype(&SSL_CIPHER_get_name)> CipherGetName{this, "SSL_CIPHER_get_name"};
    dl::Entry<decltype(&SSL_CTX_ctrl)> CtxCtrl{this, "SSL_CTX_ctrl"};
    dl::Entry<decltype(&SSL_CTX_free)> CtxFree{this, "SSL_CTX_free"};
    dl::Entry<decltype(&SSL_CTX_load_verify_locations)> CtxLoadVerifyLocations{
        this, "SSL_CTX_load_verify_locations"};
    dl::Entry<decltype(&SSL_CTX_new)> CtxNew{this, "SSL_CTX_new"};
    dl::Entry<decltype(&SSL_CTX_set_default_verify_paths)> CtxSetDefaultVerifyPaths{
        this, "SSL_CTX_set_default_verify_paths"};
    dl::Entry<decltype(&SSL_CTX_set_options)> CtxSetOptions{this, "SSL_CTX_set_options"};
    dl::Entry<decltype(&SSL_CTX_set_verify)> CtxSetVerify{this, "SSL_CTX_set_verify"};
    dl::Entry<decltype(&SSL_connect)> Connect{this, "SSL_connect"};
    dl::Entry<decltype(&SSL_ctrl)> Ctrl{this, "SSL_ctrl"};
    dl::Entry<decltype(&SSL_free)> Free{this, "SSL_free"};
    dl::Entry<decltype(&SSL_get0_param)> Get0Param{this, "SSL_get0_param"};
    dl::Entry<decltype(&SSL_get_current_cipher)> GetCurrentCipher{this, "SSL_get_current_cipher"};
    dl::Entry<decltype(&SSL_get_error)> GetError{this, "SSL_get_error"};
    dl::Entry<decltype(&SSL_get_verify_result)> GetVerifyResult{this, "SSL_get_verify_result"};
    dl::Entry<decltype(&SSL_get_version)> GetVersion{this, "SSL_get_version"};
    dl::Entry<decltype(&SSL_new)> New{this, "SSL_new"};
    dl::Entry<decltype(&SSL_read_ex)> ReadEx{this, "SSL_read_ex"};
    dl::Entry<decltype(&SSL_set1_host)> Set1Host{this, "SSL_set1_host"};
    dl::Entry<decltype(&SSL_set_bio)> SetBio{this, "SSL_set_bio"};
    dl::Entry<decltype(&SSL_shutdown)> Shutdown{this, "SSL_shutdown"};
    dl::Entry<decltype(&SSL_write_ex)> WriteEx{this, "SSL_write_ex"};
    dl::Entry<decltype(&TLS_client_method)> TlsClientMethod{this, "TLS_client_method"};

    bool SetUp(std::string& error) const;
};

// The library, loaded by the first call of any thread; null with the reason in error ("<soname>
// cannot be loaded: <the loader's text>") when it cannot be.
const CryptoApi* LoadCrypto(std::string& error);
const SslApi* LoadSsl(std::string& error);

// The loaded library, for code that runs after a load gave it (OpenSSL's callbacks, objects that
// the library made).
const CryptoApi& Crypto();
const SslApi& Ssl();

}  // namespace tw::platform::openssl
