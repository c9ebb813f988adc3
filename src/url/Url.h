#pragma once

// Splitting and resolving link references. A URL is plain text, split by cutting pieces off its
// front; nothing is decoded, encoded or case-folded. Positions count from 1 (see support/Text.h).

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// url without the text from its last "#" to the end; a lone "#" at the very end stays.
std::string StripFragment(std::string_view url);

// Cuts the scheme text (everything up to and including the first "://") off the front of url and
// returns it; "" and url unchanged when url holds no "://".
std::string CutScheme(std::string& url);

// Cuts the text before the first "/" off the front of url (url then begins with "/") and returns
// it; "" and url unchanged when url holds no "/" or begins with one.
std::string CutHost(std::string& url);

// Cuts everything up to and including the last "/" off the front of url (url keeps its last
// segment) and returns it; "" and url unchanged when url holds no "/".
std::string CutDirectory(std::string& url);

// The port of a scheme text such as "http://" (exact, case-sensitive): http and file 80, https 443,
// gopher 70, ftp 21; for any other text the number its first two characters begin with, rounded half to even
// (0 when they do not begin with a number). The result always fits 16 bits.
int PortOfScheme(std::string_view scheme);

// Resolves reference (as written in the page, or absolute) against base (the URL of the page it
// stands in) and returns the absolute URL: scheme text, host and path joined. Sets port and request
// (the request line without its line end: "GET " + path for port 80, the path otherwise) and, when
// the URL has a host of its own or the reference is relative, host; host is left untouched for an
// absolute reference on a base without scheme. A reference beginning with "//" takes "https:" on an
// "https://" base and "http:" on any other. Only a leading "./" (once) and leading "../"
// segments are folded, and "../" never climbs above the root. Any bytes are accepted.
std::string ResolveURL(
    std::string_view base, std::string_view reference, std::string& host, std::int32_t& port, std::string& request);

// A reference resolved the way a browser resolves it (RFC 3986, for pages of the HTTP/1.1
// transport): Address is absolute, percent-encoded where needed and without its fragment, which is
// kept apart ("#part", or ""). Fetchable is false for anything but an http:// or https:// address
// with a host.
struct WebAddress
{
    std::string Address;
    std::string Fragment;
    bool Fetchable = false;
};
WebAddress ResolveWebURL(std::string_view base, std::string_view reference);

// Whether address begins with a scheme the program fetches: "http://" or "https://", in any case.
bool HasWebScheme(std::string_view address);

// Why an address without such a scheme is not fetched, as the details window and a run say it.
constexpr char NoWebSchemeReason[] = "it must start with http:// or https://";

// The host of an absolute URL as ResolveURL sets it: "name", or "name:port" with an explicit port.
std::string HostOfURL(std::string_view url);

// Whether two host texts (as HostOfURL gives them) name the same host: letter case aside, and with
// an explicit standard port of either web scheme (":80", ":443") the same as none, so a page that
// moved from http://name to https://name, or to https://name:443, is still on its host.
bool IsSameHost(std::string_view a, std::string_view b);

// The absolute URL alone, exactly as the five-argument form gives it.
std::string ResolveURL(std::string_view base, std::string_view reference);

} // namespace tarnwick
