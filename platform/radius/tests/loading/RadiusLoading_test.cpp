// The RADIUS client loads libcrypto by its first request: this program links no OpenSSL of its
// own, so that the library mapped after a request was mapped by it.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>

#include "platform/radius/RadiusClient.h"
#include "tests/support/FreePort.h"
#include "tests/support/MappedLibrary.h"

namespace {

namespace radius = tw::platform::radius;

// A request made loads nothing; the first Authenticate loads libcrypto, even one that no server
// answers.
TEST(RadiusLoading, TheFirstRequestLoadsLibcrypto) {
    tw::test::ExpectLoadedByFirstUse(
        "libcrypto.so.3",
        [] {
            radius::RadiusRequest request;
            request.Server = "127.0.0.1";
            request.Port = tw::test::FreeLoopbackPort(SOCK_DGRAM);
            request.User = "bob";
            request.Password = "hello";
            request.Secret = "testing123";
            request.WaitMs = 100;
            const std::string made = tw::test::LibraryMapped("libcrypto.so.3")
                                         ? "a request made maps it"
                                         : "a request made does not";
            radius::RadiusResult result;
            const int code = radius::Authenticate(request, result);
            return made + ", answered " + std::to_string(code) + " " + result.Detail;
        },
        "a request made does not, answered " + std::to_string(radius::kRadiusErrTimeout) +
            " no answer");
}

}  // namespace
