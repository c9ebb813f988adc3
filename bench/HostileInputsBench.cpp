// Inputs built to cost a reader time in the square of their size: the rewriting of stored pages
// (one-line pages and HTML5 pages) and the reading of keystroke scripts, at 1 MB and 8 MB. Linear
// means the 8 MB input takes about eight times the 1 MB one; bytes per second are in the table.

#include "pages/LinkRewriting.h"
#include "schedule/KeystrokeScript.h"
#include "schedule/LogonAutomation.h"
#include "testsupport/TempFolder.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>

namespace {

using namespace tarnwick;

std::string Repeated(const std::string& piece, std::size_t size)
{
    std::string text;
    text.reserve(size + piece.size());
    while (text.size() < size)
        text += piece;
    return text;
}

// One tag whose unquoted value is split by quotes: A" again and again.
std::string SplitValue(std::size_t size)
{
    return "<a href=" + Repeated("A\"", size) + "><a href=\"a.htm\">";
}

// Tags whose values are near-matches of a stored address, each under the longest reference.
std::string NearMatches(std::size_t size)
{
    const std::string near(30'000, 'A');
    return Repeated("<a href=" + near + "B title=" + near + "><p>", size) + "<a href=\"a.htm\">";
}

// An ordinary page: many small tags with references.
std::string Ordinary(std::size_t size)
{
    return Repeated("<p>Words <a href=\"a.htm\">a</a> <img src=\"pic.gif\" alt=\"x\"></p>\n", size);
}

void Rewrite(benchmark::State& state, std::string (*make)(std::size_t))
{
    const std::string page = make(static_cast<std::size_t>(state.range(0)) << 20);
    tarnwick::test::TempFolder folder;
    Folders folders;
    folders.Base = folder.Path();
    folders.Cache = folder.Path() + "cache/";
    std::filesystem::create_directories(folders.Cache);
    folder.Write("cache/aaaaaaaa.htm", "a");
    folder.Write("alias.dat",
        "\"http://site.test/a.htm\",\"aaaaaaaa.htm\"\r\n\"http://site.test/" + std::string(30'000, 'A')
            + "\",\"nearnear.htm\"\r\n");
    AliasMap aliases(AliasMapPath(folders));
    AliasEntry current;
    folder.Write("cache/pagepage.htm", page);
    // Each pass rewrites the page the pass before wrote: the same page under one more base line.
    for (auto _ : state) {
        const FileResult result = RewritePage(folders, "pagepage.htm", "http://site.test/p.htm", aliases, current);
        if (!result.Ok()) {
            state.SkipWithError(result.Reason.c_str());
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void RewriteHtml5(benchmark::State& state, std::string (*make)(std::size_t))
{
    const std::string page = make(static_cast<std::size_t>(state.range(0)) << 20);
    tarnwick::test::TempFolder folder;
    folder.Write("alias.dat", "\"http://site.test/a.htm\",\"aaaaaaaa.htm\"\r\n");
    AliasMap aliases(folder.Path() + "alias.dat");
    for (auto _ : state)
        benchmark::DoNotOptimize(RewriteTypedText(page, "http://site.test/p.htm", aliases, StoredType::Html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void Keystrokes(benchmark::State& state, const char* piece)
{
    const std::string script = Repeated(piece, static_cast<std::size_t>(state.range(0)) << 20);
    std::size_t actions = 0;
    for (auto _ : state) {
        actions = 0;
        for (const ScriptPiece& part : SplitScript(script))
            actions += part.Keys.empty() ? 1 : ParseKeystrokes(part.Keys).size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * script.size()));
    state.counters["actions"] = static_cast<double>(actions);
}

BENCHMARK_CAPTURE(Rewrite, split_value, SplitValue)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rewrite, near_matches, NearMatches)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Rewrite, ordinary, Ordinary)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RewriteHtml5, split_value, SplitValue)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RewriteHtml5, near_matches, NearMatches)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Keystrokes, pauses, "{wait 0}")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Keystrokes, open_braces, "{")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Keystrokes, unclosed_names, "{x")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Keystrokes, ordinary, "user{tab}pass~{wait 1}")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
