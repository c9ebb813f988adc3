// Importing links from any HTML file (a bookmarks export, a saved page): the catalogue keeps its
// links and gains only new addresses, every link it gains saves and loads back as itself, and
// titles arrive with their character references decoded.

#include "CatalogueChecks.h"
#include "FuzzSupport.h"
#include "catalogue/CatalogueFile.h"
#include "support/Folders.h"
#include "support/HtmlText.h"
#include "testsupport/CoreFakes.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

using namespace tarnwick;

namespace {

LinkRecord Link(std::string url, std::string title, int depth)
{
    LinkRecord record;
    record.URL = std::move(url);
    record.Title = std::move(title);
    record.Depth = depth;
    return record;
}

// The catalogue an import meets: links made by hand, one of them the address of the seed pages.
void FillCatalogue(Catalogue& links, test::MemoryLinkList& list)
{
    links.Append(Link("http://www.example.com/index.html", "Example", 1), list);
    links.Append(Link("https://news.example/today.htm", "News & weather", 2), list);
    links.Append(Link("http://www.example.com/a%3Cb.htm", "Angle", 0), list);
    // Typed by hand: the file writes the quote percent-encoded.
    links.Append(Link("http://www.example.com/say\"hello\".htm", "Quoted", 0), list);
    links.LinkCount = links.Count();
}

// Each code point of UTF-8 text as a numeric character reference, decimal and hexadecimal in turn.
std::string AsNumericReferences(std::string_view text)
{
    std::string out;
    bool hex = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
        for (std::size_t k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        char reference[16];
        std::snprintf(reference, sizeof reference, hex ? "&#x%X;" : "&#%u;", static_cast<unsigned>(code));
        out += reference;
        hex = !hex;
        i += length;
    }
    return out;
}

// A title written with references, as numbers and as the saver escapes it, reads back as its text.
void CheckTitleDecoding(std::string_view input, const Folders& folders)
{
    const std::string text = PrintableOnly(input.substr(0, 256));
    const std::string numeric = "http://titles.example/numeric.htm";
    const std::string escaped = "http://titles.example/escaped.htm";
    const std::string page = "<html><body><p><a href=\"" + numeric + "\">" + AsNumericReferences(text)
        + "</a></p>\r\n<p><a href=\"" + escaped + "\">" + EscapeHtml(text) + "</a></p></body></html>\r\n";
    const std::string path = folders.Base + "titles.htm";
    fuzz::WriteFileOrFail(path, page);

    Catalogue links;
    test::MemoryLinkList list;
    fuzz::Load(path, true, LoadSource::Import, links, list);
    FUZZ_CHECK(links.Count() == 2, "page " + fuzz::Quoted(page) + " gave " + std::to_string(links.Count()) + " links");
    FUZZ_CHECK(links.At(1).URL == numeric && links.At(2).URL == escaped, fuzz::Quoted(page));
    FUZZ_CHECK(links.At(1).Title == (text.empty() ? numeric : text),
        "text " + fuzz::Quoted(text) + " as " + fuzz::Quoted(AsNumericReferences(text)) + " read as "
            + fuzz::Quoted(links.At(1).Title));
    FUZZ_CHECK(links.At(2).Title == (text.empty() ? escaped : text),
        "text " + fuzz::Quoted(text) + " as " + fuzz::Quoted(EscapeHtml(text)) + " read as "
            + fuzz::Quoted(links.At(2).Title));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::InputText(data, size);
    const Folders folders{fuzz::ScratchFolder(), fuzz::ScratchFolder() + "cache/"};
    const std::string path = folders.Base + "import.htm";
    fuzz::WriteFileOrFail(path, input);

    Catalogue links;
    test::MemoryLinkList list;
    FillCatalogue(links, list);
    const std::vector<LinkRecord> before = links.Records();
    // The focus before the import: none, or one of the links.
    const int current = static_cast<int>(size % 4) - 1;
    list.SetCurrentPosition(current);

    fuzz::Load(path, true, LoadSource::Import, links, list);
    fuzz::CheckLoadedLinks(links, list, LoadSource::Import);
    const int added = links.Count() - static_cast<int>(before.size());
    FUZZ_CHECK(added >= 0, std::to_string(links.Count()));
    for (std::size_t i = 0; i < before.size(); ++i)
        FUZZ_CHECK(links.Records()[i] == before[i], "link " + std::to_string(i + 1) + " changed");
    FUZZ_CHECK(links.LinkCount == links.Count(), std::to_string(links.LinkCount));
    // The focus moves to the item after the one that had it, when there is one.
    const int expected = current + 1 < links.Count() ? current + 1 : current;
    FUZZ_CHECK(list.CurrentPosition() == expected, std::to_string(list.CurrentPosition()));

    fuzz::CheckSaveAndLoad(links, folders);
    CheckTitleDecoding(input, folders);
    return 0;
}
