/*
 * Hands each load to the shared library object of its table. SslApi::SetUp succeeds only if
 * libcrypto loads, and Crypto() and Ssl() dereference the table, so a successful load must come
 * first.
 */
#include "platform/openssl/OpenSsl.h"

namespace tw::platform::openssl {

bool SslApi::SetUp(std::string& error) const { return LoadCrypto(error) != nullptr; }

const CryptoApi* LoadCrypto(std::string& error) {
    return dl::ProcessLibrary<CryptoApi>().Get(error);
}

const SslApi* LoadSsl(std::string& error) { return dl::ProcessLibrary<SslApi>().Get(error); }

const CryptoApi& Crypto() { return *dl::ProcessLibrary<CryptoApi>().Get(); }

const SslApi& Ssl() { return *dl::ProcessLibrary<SslApi>().Get(); }

}  // namespace tw::platform::openssl
