// Resolving references and naming cache files. The input is a page address and a reference, split
// at the first line break (or a reference alone on a fixed page address). Resolution is the same
// every time, an address on an http page stays an http address made of the host and request it
// reports and resolves to itself again, and nothing brings control characters the input did not
// hold. A cache name is eight letters, a dot and a short extension, so it never leaves the cache
// folder.

#include "FuzzSupport.h"
#include "cache/CacheNaming.h"
#include "support/Text.h"
#include "url/Url.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

using namespace tarnwick;

namespace {

constexpr char PageURL[] = "http://www.example.com/dir/page.htm";

bool IsControl(char c)
{
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

// Every control character of out occurs in the input.
void CheckNoNewControls(std::string_view out, std::string_view base, std::string_view reference, const char* what)
{
    for (const char c : out) {
        if (IsControl(c))
            FUZZ_CHECK(base.find(c) != std::string_view::npos || reference.find(c) != std::string_view::npos,
                std::string(what) + " " + fuzz::Quoted(out) + " from " + fuzz::Quoted(base) + " and "
                    + fuzz::Quoted(reference));
    }
}

// Each cut gives a piece that, put back in front of what is left, is the text again.
void CheckCuts(std::string_view text)
{
    using Cut = std::string (*)(std::string&);
    for (const Cut cut : {Cut(CutScheme), Cut(CutHost), Cut(CutDirectory)}) {
        std::string rest(text);
        const std::string piece = cut(rest);
        FUZZ_CHECK(piece + rest == text, fuzz::Quoted(piece) + " + " + fuzz::Quoted(rest));
    }
    FUZZ_CHECK(StartsWith(text, StripFragment(text)), fuzz::Quoted(StripFragment(text)));
}

void CheckResolveURL(std::string_view base, std::string_view reference)
{
    std::string host = "(untouched)";
    std::int32_t port = -1;
    std::string request;
    const std::string url = ResolveURL(base, reference, host, port, request);
    const std::string where = fuzz::Quoted(base) + " + " + fuzz::Quoted(reference) + " = " + fuzz::Quoted(url)
        + " host " + fuzz::Quoted(host) + " port " + std::to_string(port) + " request " + fuzz::Quoted(request);
    FUZZ_CHECK(ResolveURL(base, reference) == url, where);
    std::string hostAgain = "(untouched)";
    std::int32_t portAgain = -1;
    std::string requestAgain;
    FUZZ_CHECK(ResolveURL(base, reference, hostAgain, portAgain, requestAgain) == url && hostAgain == host
            && portAgain == port && requestAgain == request,
        where);
    FUZZ_CHECK(port >= -9 && port <= 443, where);
    CheckNoNewControls(url, base, reference, "address");
    CheckNoNewControls(request, base, reference, "request");
    FUZZ_CHECK(HostOfURL(url).find('/') == std::string::npos, where);

    if (!StartsWith(base, "http://") || Find(StripFragment(reference), "://") != 0)
        return;
    // A relative reference on an http page: an http address of the host and request reported,
    // which resolves to itself.
    FUZZ_CHECK(port == 80 && StartsWith(request, "GET /"), where);
    FUZZ_CHECK(host.find('/') == std::string::npos && url == "http://" + host + request.substr(4), where);
    // An address with a "#" loses its fragment when it is read again.
    if (url.find('#') == std::string::npos) {
        FUZZ_CHECK(HostOfURL(url) == host, where);
        FUZZ_CHECK(ResolveURL(base, url) == url, where + " resolves to " + fuzz::Quoted(ResolveURL(base, url)));
        FUZZ_CHECK(ResolveURL(url, url) == url, where);
    }
}

void CheckResolveWebURL(std::string_view base, std::string_view reference)
{
    const WebAddress web = ResolveWebURL(base, reference);
    const std::string where = fuzz::Quoted(base) + " + " + fuzz::Quoted(reference) + " = " + fuzz::Quoted(web.Address)
        + " fragment " + fuzz::Quoted(web.Fragment) + (web.Fetchable ? " fetchable" : "");
    const WebAddress again = ResolveWebURL(base, reference);
    FUZZ_CHECK(
        again.Address == web.Address && again.Fragment == web.Fragment && again.Fetchable == web.Fetchable, where);
    FUZZ_CHECK(web.Fragment.empty() || web.Fragment.front() == '#', where);
    if (!web.Fetchable)
        return;
    FUZZ_CHECK(StartsWith(web.Address, "http://") || StartsWith(web.Address, "https://"), where);
    FUZZ_CHECK(std::none_of(web.Address.begin(), web.Address.end(), [](char c) { return IsControl(c) || c == ' '; })
            && web.Address.find('#') == std::string::npos,
        where);
    // A resolved address is absolute and final: on any page it names itself, and as a page it is
    // what an empty reference names.
    for (const std::string_view page : {base, std::string_view(PageURL), std::string_view(web.Address)}) {
        const WebAddress same = ResolveWebURL(page, web.Address);
        FUZZ_CHECK(same.Address == web.Address && same.Fragment.empty() && same.Fetchable,
            where + " on " + fuzz::Quoted(page) + " gives " + fuzz::Quoted(same.Address));
    }
    FUZZ_CHECK(ResolveWebURL(web.Address, "").Address == web.Address, where);
}

const std::string& NamesFolder()
{
    static const std::string folder = [] {
        const std::string made = fuzz::ScratchFolder() + "names/";
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

void CheckCacheNames(std::string_view reference, std::uint32_t seed)
{
    const std::string extension = ExtensionOf(reference);
    FUZZ_CHECK(extension.find('.') == std::string::npos && EndsWith(reference, extension), fuzz::Quoted(extension));

    const std::string cacheExtension = CacheExtension(reference);
    const std::string where = fuzz::Quoted(reference) + " gives " + fuzz::Quoted(cacheExtension);
    FUZZ_CHECK(!cacheExtension.empty() && cacheExtension.size() <= 3, where);
    FUZZ_CHECK(std::all_of(cacheExtension.begin(), cacheExtension.end(),
                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }),
        where);
    if (extension.empty())
        FUZZ_CHECK(cacheExtension == "htm", where);

    std::mt19937 generator(seed);
    const std::string name = NewCacheName(reference, NamesFolder(), generator);
    FUZZ_CHECK(name.size() == 9 + cacheExtension.size() && name[8] == '.' && name.substr(9) == cacheExtension,
        fuzz::Quoted(name));
    FUZZ_CHECK(
        std::all_of(name.begin(), name.begin() + 8, [](char c) { return c >= 'a' && c <= 'z'; }), fuzz::Quoted(name));
    std::mt19937 sameSeed(seed);
    FUZZ_CHECK(NewCacheName(reference, NamesFolder(), sameSeed) == name, fuzz::Quoted(name));

    const std::string pathExtension = PathExtensionOf(reference);
    FUZZ_CHECK(pathExtension.find_first_of("/?#.") == std::string::npos, fuzz::Quoted(pathExtension));
    const std::string_view path = reference.substr(0, std::min(reference.find('?'), reference.find('#')));
    if (!pathExtension.empty())
        FUZZ_CHECK(EndsWith(path, "." + pathExtension), fuzz::Quoted(pathExtension));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::InputText(data, size);
    const std::size_t split = input.find('\n');
    const std::string_view base = split == std::string_view::npos ? std::string_view(PageURL) : input.substr(0, split);
    const std::string_view reference = split == std::string_view::npos ? input : input.substr(split + 1);

    CheckCuts(input);
    CheckResolveURL(base, reference);
    CheckResolveWebURL(base, reference);
    CheckCacheNames(reference, static_cast<std::uint32_t>(size));
    CheckCacheNames(ResolveURL(base, reference), static_cast<std::uint32_t>(size) + 1);
    const WebAddress web = ResolveWebURL(base, reference);
    CheckCacheNames(web.Address, static_cast<std::uint32_t>(size) + 2);
    return 0;
}
