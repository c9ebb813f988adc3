// Addresses as the user types them, read as a browser's address bar reads them.

#include "url/TypedAddress.h"

#include "testsupport/CaseName.h"

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Each row pairs what the user typed with the address it should become and the problem text it
// should report.
struct TypedCase
{
    std::string name;
    std::string typed;
    std::string address; // "" when refused
    // Empty when the text is accepted; otherwise the exact wording given for the refusal.
    std::string problem;
};

class TypedAddresses : public ::testing::TestWithParam<TypedCase>
{
};

TEST_P(TypedAddresses, AreCompletedOrRefused)
{
    // The problem is compared on every row, but the address only when Ok() holds, so a refused
    // row's address field is never checked here.
    const TypedAddress typed = CompleteTypedAddress(GetParam().typed);
    EXPECT_EQ(typed.Problem, GetParam().problem);
    if (typed.Ok()) {
        EXPECT_EQ(typed.Address, GetParam().address);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, TypedAddresses,
    ::testing::Values(TypedCase{"http address as typed", " http://x/one ", "http://x/one", ""},
        TypedCase{"https in capitals", "HTTPS://Example.org/a?b=c", "HTTPS://Example.org/a?b=c", ""},
        TypedCase{"a dotted name gains http", "example.org/news", "http://example.org/news", ""},
        TypedCase{"a name with a port", "localhost:8080/x", "http://localhost:8080/x", ""},
        TypedCase{"an IPv4 address", "127.0.0.1", "http://127.0.0.1", ""},
        TypedCase{"an IPv6 address with a port", "[::1]:8080/", "http://[::1]:8080/", ""},
        TypedCase{"an international name", "bücher.example", "http://bücher.example", ""},
        TypedCase{"another scheme", "ftp://f.example/x", "", "it must start with http:// or https://"},
        TypedCase{"a script", "javascript:alert(1)", "", "it must start with http:// or https://"},
        TypedCase{"a file", "file:///etc/passwd", "", "it must start with http:// or https://"},
        TypedCase{"words", "weather news", "", "it is not a web address"},
        TypedCase{"one word", "weather", "", "it is not a web address"},
        TypedCase{"a blank in the host", "http://a b.example/", "", "it names no host that can be reached"},
        TypedCase{"the scheme alone", "https://", "", "it names no host that can be reached"},
        TypedCase{"a dot at the end alone", ".example.", "", "it is not a web address"},
        TypedCase{"nothing", "   ", "", "there is no address"}),
    test::CaseName());

} // namespace
} // namespace tarnwick
