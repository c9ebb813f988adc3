#pragma once

// An address as the user types it into the link's details or "Create New Link", read as a browser's
// address bar reads it: "example.org/news" is "http://example.org/news" (a server that moved to
// https:// says so, and the move is followed), while a text that cannot be a web address is refused
// at once, with the reason, rather than failing at the run.

#include <string>
#include <string_view>

namespace tarnwick {

struct TypedAddress
{
    std::string Address{}; // to store: the text completed with "http://" where it had no scheme
    std::string Problem{}; // why it cannot be fetched; "" when it can

    bool Ok() const { return Problem.empty(); }
};

// Blanks at either end go. An address with http:// or https:// stays as typed once it names a host
// (any name: an intranet's too); a text without a scheme whose host part is a dotted name, "localhost" or an IP address
// (a port may follow) gains "http://"; anything else (another scheme, blanks or no dot in the host,
// nothing after the scheme) has a Problem.
TypedAddress CompleteTypedAddress(std::string_view typed);

} // namespace tarnwick
