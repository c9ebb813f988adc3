#pragma once

// Memory for the HTML5 parser: a page's thousands of small pieces (nodes, vectors, attribute
// strings) are cut from large blocks and given back all at once, instead of one malloc and one free
// each, which cost the crawl more than the parsing itself. What the parser frees of a small piece
// is kept until Reset; a large piece (a long text or tag, a long vector) is the heap's and goes
// back as soon as the parser frees it, so a page of one huge tag costs what it costs on the heap.
// Under AddressSanitizer every piece comes from the heap, so the checks see each one.

#include <cstddef>
#include <gumbo.h>
#include <memory>
#include <unordered_set>
#include <vector>

namespace tarnwick {

class ParseArena
{
public:
    ParseArena() = default;
    ~ParseArena();
    ParseArena(const ParseArena&) = delete;
    ParseArena& operator=(const ParseArena&) = delete;

    // options, with the parser's memory taken from this arena.
    GumboOptions Options(GumboOptions options);
    // Gives back everything the parses since the last Reset took: their outputs are gone with it,
    // and must not be destroyed by gumbo_destroy_output.
    void Reset();

private:
    static void* Allocate(void* arena, std::size_t size);
    static void Deallocate(void* arena, void* piece);
    void* Cut(std::size_t size);

    std::vector<std::unique_ptr<std::byte[]>> m_blocks; // kept from one Reset to the next
    std::size_t m_block = 0; // the block pieces are cut from
    std::size_t m_used = 0; // of that block
    std::unordered_set<void*> m_large; // from the heap, not yet freed by the parser
};

} // namespace tarnwick
