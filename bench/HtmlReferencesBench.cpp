// The references of a page for the HTTP/1.1 transport, found by the HTML5 parser: the time for
// pages of 1 MB and 8 MB, ordinary ones, ones of one long table (each window reopens its row), and
// hostile ones of unclosed nested tags. Linear means the 8 MB page takes about eight times the 1 MB
// one; bytes per second are in the table.

#include "pages/HtmlReferences.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace tarnwick;

std::string OrdinaryPage(std::size_t size)
{
    std::string page = "<!DOCTYPE html><html><head><link rel=\"stylesheet\" href=\"s.css\"></head><body>\n";
    for (int i = 0; page.size() < size; ++i) {
        page += "<p class=\"para\">Some words of text, <a href=\"page" + std::to_string(i % 500)
            + ".html#s\">a link</a> and a picture <img src=\"img/p" + std::to_string(i) + ".png\" srcset=\"img/p"
            + std::to_string(i) + "@2x.png 2x\" alt=\"x\"> <!-- note --></p>\n";
    }
    return page + "</body></html>\n";
}

std::string TablePage(std::size_t size)
{
    std::string page = "<!DOCTYPE html><html><body><table>\n";
    for (int i = 0; page.size() < size; ++i) {
        page += (i % 8 == 0 ? "<tr>" : "") + std::string("<td background=\"bg/c") + std::to_string(i)
            + ".gif\"><a href=\"page" + std::to_string(i % 300) + ".html\">cell</a> text</td>\n";
    }
    return page + "</table></body></html>\n";
}

std::string UnclosedPage(std::size_t size)
{
    std::string page;
    for (int i = 0; page.size() < size; ++i)
        page += i % 100 == 0 ? "<div><a href=\"d.html\">" : "<div><b>";
    return page;
}

void Parse(benchmark::State& state, std::string (*make)(std::size_t))
{
    const std::string page = make(static_cast<std::size_t>(state.range(0)) << 20);
    std::size_t references = 0;
    for (auto _ : state)
        references = HtmlReferences(page).References.size();
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["references"] = static_cast<double>(references);
}

BENCHMARK_CAPTURE(Parse, ordinary, OrdinaryPage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, table, TablePage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Parse, unclosed, UnclosedPage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
