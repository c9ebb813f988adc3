/*
 * Gives gumbo its memory through the allocator hooks in the options. Small requests are cut in
 * order from 64 KB blocks that are reused, while large ones (or all of them, under
 * AddressSanitizer) come from malloc and are tracked in m_large. Every piece is preceded by a
 * header one max_align_t wide that records where it came from, so Deallocate can tell a heap piece
 * it must free from a cut piece that only Reset reclaims. Reset frees the heap pieces still held
 * and rewinds to the first block, keeping every block for the next parse.
 */
#include "support/ParseArena.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define TARNWICK_HEAP_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNWICK_HEAP_ONLY 1
#endif
#endif

namespace tarnwick {

namespace {

constexpr std::size_t BlockSize = 64 * 1024;
// A piece larger than this comes from the heap.
constexpr std::size_t LargestCut = 4 * 1024;
// Each piece is preceded by where it came from, and keeps the heap's alignment.
constexpr std::size_t HeaderSize = alignof(std::max_align_t);

enum class From : std::uintptr_t
{
    Block = 1,
    Heap = 2,
};

From& FromOf(void* piece)
{
    return *reinterpret_cast<From*>(static_cast<std::byte*>(piece) - HeaderSize);
}

} // namespace

ParseArena::~ParseArena()
{
    Reset();
}

GumboOptions ParseArena::Options(GumboOptions options)
{
    options.allocator = &ParseArena::Allocate;
    options.deallocator = &ParseArena::Deallocate;
    options.userdata = this;
    return options;
}

void ParseArena::Reset()
{
    // The header sits just before each piece, so the pointer malloc returned is the piece minus
    // HeaderSize.
    for (void* piece : m_large)
        std::free(static_cast<std::byte*>(piece) - HeaderSize);
    m_large.clear();
    m_block = 0;
    m_used = 0;
}

void* ParseArena::Allocate(void* arena, std::size_t size)
{
    auto& self = *static_cast<ParseArena*>(arena);
#if defined(TARNWICK_HEAP_ONLY)
    constexpr bool heapOnly = true;
#else
    constexpr bool heapOnly = false;
#endif
    if (heapOnly || size > LargestCut) {
        auto* memory = static_cast<std::byte*>(std::malloc(HeaderSize + size));
        if (memory == nullptr)
            std::abort(); // as the parser would with the heap's own: it cannot go on without
        void* piece = memory + HeaderSize;
        FromOf(piece) = From::Heap;
        self.m_large.insert(piece);
        return piece;
    }
    void* piece = self.Cut(size);
    FromOf(piece) = From::Block;
    return piece;
}

void* ParseArena::Cut(std::size_t size)
{
    // Each piece takes its header plus its size rounded up to the header width. With a 16-byte
    // header, a 10-byte request uses 32 bytes, so every address returned stays aligned.
    const std::size_t needed = HeaderSize + (size + HeaderSize - 1) / HeaderSize * HeaderSize;
    // A piece that does not fit in the rest of the current block moves on to the next one. No cut
    // piece exceeds 4 KB, so one always fits in a fresh block.
    if (m_block < m_blocks.size() && m_used + needed > BlockSize) {
        ++m_block;
        m_used = 0;
    }
    if (m_block == m_blocks.size())
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(BlockSize));
    std::byte* start = m_blocks[m_block].get() + m_used;
    m_used += needed;
    return start + HeaderSize;
}

void ParseArena::Deallocate(void* arena, void* piece)
{
    if (piece == nullptr || FromOf(piece) != From::Heap)
        return; // a cut piece waits for Reset
    auto& self = *static_cast<ParseArena*>(arena);
    // Only a pointer still listed as the arena's own is freed, so the same piece is never freed
    // twice here.
    if (self.m_large.erase(piece) > 0)
        std::free(static_cast<std::byte*>(piece) - HeaderSize);
}

} // namespace tarnwick
