#include "url/TypedAddress.h"

#include "support/Text.h"
#include "url/Url.h"

#include <algorithm>
#include <cctype>

namespace tarnwick {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The host part of an address without its scheme: up to the first "/", "?" or "#", without a port.
std::string_view HostPart(std::string_view rest)
{
    std::string_view host = rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
    if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos
        && std::all_of(host.begin() + static_cast<std::ptrdiff_t>(colon) + 1, host.end(), IsDigit))
        host = host.substr(0, colon);
    return host;
}

// A host name; without a scheme, only one that cannot be a word typed for a search (a dotted name,
// "localhost", an IPv6 address): an intranet name needs its http://.
bool IsHostName(std::string_view host, bool typedBare)
{
    if (host.empty() || host.front() == '.' || host.back() == '.' || host.find("..") != std::string_view::npos)
        return false;
    for (const char c : host) {
        const auto u = static_cast<unsigned char>(c);
        // Letters of any script come as UTF-8 bytes (an international name); blanks and the
        // characters that end or split an address do not belong in a host.
        if (u <= 0x20 || u == 0x7F || c == '@' || c == '\\' || c == '"' || c == '<' || c == '>' || c == '^' || c == '`'
            || c == '{' || c == '|' || c == '}')
            return false;
    }
    if (host.front() == '[') // an IPv6 address
        return host.back() == ']';
    return !typedBare || host.find('.') != std::string_view::npos || EqualsIgnoreCase(host, "localhost");
}

// Whether text begins with "scheme:" other than a host followed by its port ("localhost:8080").
bool HasOtherScheme(std::string_view text)
{
    if (text.empty() || std::isalpha(static_cast<unsigned char>(text.front())) == 0)
        return false;
    std::size_t i = 1;
    while (i < text.size()
        && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '+' || text[i] == '-'
            || text[i] == '.'))
        ++i;
    return i < text.size() && text[i] == ':' && !(i + 1 < text.size() && IsDigit(text[i + 1]));
}

} // namespace

TypedAddress CompleteTypedAddress(std::string_view typed)
{
    const std::string_view text = TrimBlanks(typed);
    TypedAddress result;
    if (text.empty()) {
        result.Problem = "there is no address";
        return result;
    }
    if (HasWebScheme(text)) {
        result.Address = std::string(text);
        if (!IsHostName(HostPart(text.substr(text.find("//") + 2)), false))
            result.Problem = "it names no host that can be reached";
        return result;
    }
    result.Address = std::string(text);
    if (HasOtherScheme(text)) {
        result.Problem = NoWebSchemeReason;
        return result;
    }
    if (!IsHostName(HostPart(text), true)) {
        result.Problem = "it is not a web address";
        return result;
    }
    result.Address = "http://" + std::string(text);
    return result;
}

} // namespace tarnwick
