/*
 * Checks the lazy loading of libcrypto and libssl: each table row makes a first use, sums it up as
 * text, and ExpectLoadedByFirstUse compares that with the expected outcome.
 */
#include "platform/openssl/OpenSsl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/MappedLibrary.h"

namespace {

namespace openssl = tw::platform::openssl;

// Each library is mapped by its own first load alone; libssl's brings libcrypto's table along.
TEST(OpenSslLoading, EachLibraryIsLoadedByItsFirstUseAlone) {
    const struct {
        const char* soname;
        std::function<std::string()> use;
        const char* outcome;
    } cases[] = {
        {"libcrypto.so.3",
         [] {
             std::string error;
             const openssl::CryptoApi* crypto = openssl::LoadCrypto(error);
             unsigned char bytes[8] = {};
             // The null check comes before the call, so a failed load yields its error text and a
             // 0 instead of a crash.
             return std::string(crypto == nullptr ? error : "bound") + ", random bytes " +
                    std::to_string(crypto != nullptr && crypto->RandBytes(bytes, 8) == 1);
         },
         "bound, random bytes 1"},
        {"libssl.so.3",
         [] {
             std::string error;
             if (openssl::LoadSsl(error) == nullptr) return error;
             // LoadCrypto is not called in this row: Crypto() can be used only because loading
             // libssl has bound libcrypto's table too.
             return std::string("bound, libcrypto ") +
                    (tw::test::LibraryMapped("libcrypto.so.3") ? "mapped" : "not mapped") + ", " +
                    openssl::Crypto().X509VerifyCertErrorString(X509_V_OK);
         },
         "bound, libcrypto mapped, ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.soname);
        tw::test::ExpectLoadedByFirstUse(c.soname, c.use, c.outcome);
    }
}

}  // namespace
