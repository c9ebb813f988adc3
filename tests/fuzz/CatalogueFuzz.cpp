// The catalogue file: whatever a file holds, the links it loads to save and load back as the same
// links, and from the first save on the file stays the same byte for byte.

#include "CatalogueChecks.h"
#include "FuzzSupport.h"
#include "catalogue/CatalogueFile.h"
#include "support/Folders.h"
#include "testsupport/CoreFakes.h"

#include <cstddef>
#include <cstdint>

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::InputText(data, size);

    // The input as one address: normalising is done after one step.
    const std::string once = NormaliseLoadedAddress(std::string(input));
    FUZZ_CHECK(NormaliseLoadedAddress(once) == once, fuzz::Quoted(input) + " gives " + fuzz::Quoted(once));

    const Folders folders{fuzz::ScratchFolder(), fuzz::ScratchFolder() + "cache/"};
    const std::string path = folders.Base + "input.dat";
    fuzz::WriteFileOrFail(path, input);

    Catalogue links;
    test::MemoryLinkList list;
    fuzz::Load(path, false, LoadSource::OwnCatalogue, links, list);
    fuzz::CheckLoadedLinks(links, list, LoadSource::OwnCatalogue);
    FUZZ_CHECK(links.LinkCount == links.Count(), std::to_string(links.LinkCount));
    FUZZ_CHECK(list.CurrentPosition() == (links.Count() > 0 ? 0 : -1), std::to_string(list.CurrentPosition()));

    fuzz::CheckSaveAndLoad(links, folders);
    return 0;
}
