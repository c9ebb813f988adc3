// The alias map lookup of the last of 10,000 entries against the cost of reading the map once:
// through a fresh map, whose first lookup reads the whole file into its index, and through a warm
// one, whose index is built already and which only looks at the file's size.

#include "cache/AliasMap.h"
#include "cache/CacheNaming.h"

#include <benchmark/benchmark.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int EntryCount = 10000;

std::string EntryUrl(int i)
{
    return "http://www.example.com/section" + std::to_string(i % 37) + "/page" + std::to_string(i) + ".html";
}

// A temporary folder with a 10,000-entry alias.dat, removed at exit.
class AliasFixture
{
public:
    AliasFixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_folder = pattern + "/";
        m_map = m_folder + "alias.dat";
        std::mt19937 generator(1);
        tarnwick::AliasMap map(m_map);
        for (int i = 0; i < EntryCount; ++i) {
            if (map.Add(EntryUrl(i), tarnwick::NewCacheName(EntryUrl(i), m_folder, generator))
                != tarnwick::AliasAdd::Added)
                std::abort();
        }
        m_bytes = std::filesystem::file_size(m_map);
    }
    ~AliasFixture()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    AliasFixture(const AliasFixture&) = delete;
    AliasFixture& operator=(const AliasFixture&) = delete;

    const std::string& Map() const { return m_map; }
    std::uintmax_t Bytes() const { return m_bytes; }

private:
    std::string m_folder;
    std::string m_map;
    std::uintmax_t m_bytes = 0;
};

AliasFixture& Fixture()
{
    static AliasFixture fixture;
    return fixture;
}

// CPU nanoseconds per iteration of the whole-file read, for the ratio of the lookups.
double g_readNanoseconds = 0;

std::size_t ReadWholeFileOnce(const std::string& path, std::vector<char>& window)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    std::size_t total = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, window.data(), window.size(), static_cast<off_t>(total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        total += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return total;
}

// CPU time of this thread (user and system, so the reads count): unlike wall time it does not grow
// when other processes take the processor, which keeps the ratio steady on a busy machine.
double ThreadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

template <typename Body> double NanosecondsPerIteration(benchmark::State& state, Body body)
{
    const double start = ThreadCpuNanoseconds();
    for (auto _ : state)
        body();
    const double elapsed = ThreadCpuNanoseconds() - start;
    return state.iterations() > 0 ? elapsed / static_cast<double>(state.iterations()) : 0;
}

void BM_ReadWholeAliasFile(benchmark::State& state)
{
    const std::string& map = Fixture().Map();
    std::vector<char> window(64 * 1024);
    g_readNanoseconds = NanosecondsPerIteration(state, [&] {
        benchmark::DoNotOptimize(ReadWholeFileOnce(map, window));
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Fixture().Bytes()));
    state.SetLabel(std::to_string(Fixture().Bytes()) + " bytes, " + std::to_string(EntryCount) + " entries");
}

// Times lookups of url, each through a map made anew (fresh) or all through one map whose index
// was built before the timing (warm).
void Lookup(benchmark::State& state, const std::string& url, bool expected, bool fresh)
{
    const std::string& path = Fixture().Map();
    tarnwick::AliasMap warm(path);
    bool right = warm.Lookup(url).has_value() == expected;
    const double nanoseconds = NanosecondsPerIteration(state, [&] {
        std::optional<tarnwick::AliasEntry> found;
        if (fresh) {
            tarnwick::AliasMap map(path);
            found = map.Lookup(url);
        } else {
            found = warm.Lookup(url);
        }
        right = right && found.has_value() == expected;
        benchmark::DoNotOptimize(found);
    });
    if (!right) {
        state.SkipWithError("the lookup gave the wrong answer");
        return;
    }
    if (g_readNanoseconds > 0) {
        const double ratio = nanoseconds / g_readNanoseconds;
        state.counters["x_read"] = ratio;
        state.SetLabel("lookup / whole read (CPU time) = " + std::to_string(ratio));
    }
}

void BM_LookupLastAliasFresh(benchmark::State& state)
{
    Lookup(state, EntryUrl(EntryCount - 1), true, true);
}

void BM_LookupLastAliasWarm(benchmark::State& state)
{
    Lookup(state, EntryUrl(EntryCount - 1), true, false);
}

void BM_LookupMissingAliasWarm(benchmark::State& state)
{
    Lookup(state, "http://www.example.com/section0/missing.html", false, false);
}

// The read first: the lookups report their cost relative to it.
BENCHMARK(BM_ReadWholeAliasFile);
BENCHMARK(BM_LookupLastAliasFresh);
BENCHMARK(BM_LookupLastAliasWarm);
BENCHMARK(BM_LookupMissingAliasWarm);

} // namespace

BENCHMARK_MAIN();
