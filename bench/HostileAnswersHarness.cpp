// Answers built to hold a transfer (a gzip bomb, thousands of cookies, a redirect of a megabyte, a
// coding that cannot be undone), each served once by the test servers of the project, over HTTP/1.1
// and over HTTP/2 with TLS, to one transfer with the program's own limits (the largest file 50 MB).
// For each: how the file ended and why, the time it took, and how much the process's peak resident
// memory grew.
//
//   hostile_answers_harness [gigabytes the bomb inflates to, default 10]

#include "retrieval/HttpTransfer.h"
#include "testsupport/Await.h"
#include "testsupport/HostileBodies.h"
#include "testsupport/Http2Server.h"
#include "testsupport/PeakMemory.h"
#include "testsupport/ScriptedServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TestCertificates.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwick;

namespace {

// 50 << 20 is 52,428,800 bytes; it is the only limit set in both the plain and the secure settings
// below.
constexpr std::int64_t LargestFile = 50LL << 20;

// Runs one transfer to its end through test::FetchNow, times it and measures how far the peak
// resident memory rose, then prints a single table row.
void Report(const char* name, const std::string& url, const HttpSettings& settings, const std::string& savePath)
{
    HttpTransfer transfer(settings);
    TransferRequest request;
    request.Url = url;
    request.SavePath = savePath;
    // The baseline is read just before the transfer starts, so the growth printed covers only this
    // case.
    const long before = test::PeakResidentKiB(true);
    QElapsedTimer clock;
    clock.start();
    const TransferResult result = test::FetchNow(transfer, request);
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const long growth = test::PeakResidentKiB() - before;
    // "(nothing stored)" is added when no file exists at savePath once the transfer has returned.
    std::printf("%-28s %7.3f s %8ld KiB  %s%s%s\n", name, seconds, growth,
        result.Ok() ? "completed" : "failed: ", result.Reason.c_str(),
        std::filesystem::exists(savePath) ? "" : " (nothing stored)");
    // The saved file is deleted so that the next case, which writes to the same path, starts with
    // no file there.
    std::filesystem::remove(savePath);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument makes strtoul return 0; the default of 10 becomes 10 << 30 =
    // 10,737,418,240 bytes of zeros below.
    const std::size_t gigabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    test::TempFolder folder;
    const std::string save = folder.File("out.bin");
    const HttpSettings plain{.Limits = {.LargestFile = LargestFile}};

    std::fprintf(stderr, "making the bomb (%zu GiB of zeros)...\n", gigabytes);
    // Built once and used by both bomb cases; both broken cases take its first 10 bytes followed
    // by "garbage!".
    const std::string bomb = test::GzippedZeros(gigabytes << 30);
    std::printf("the bomb: %zu bytes that inflate to %zu GiB; the largest file: 50 MB\n\n", bomb.size(), gigabytes);
    std::printf("%-28s %9s %12s  %s\n", "case", "time", "peak growth", "outcome");

    test::ScriptedServer server;
    const std::string http = "http://" + server.HostWithPort();
    server.Script("/bomb", test::HttpScript("200 OK", {"Content-Type: text/html", "Content-Encoding: gzip"}, bomb));
    server.Script("/cookies", test::HttpScript("200 OK", test::Cookies(10000, 1), "page"));
    server.Script("/more-cookies", test::HttpScript("200 OK", test::Cookies(10000, 20), "page"));
    server.Script("/broken", test::HttpScript("200 OK", {"Content-Encoding: gzip"}, bomb.substr(0, 10) + "garbage!"));
    Report("HTTP/1.1 gzip bomb", http + "/bomb", plain, save);
    Report("HTTP/1.1 10,000 cookies", http + "/cookies", plain, save);
    Report("HTTP/1.1 10,000 long cookies", http + "/more-cookies", plain, save);
    Report("HTTP/1.1 broken gzip", http + "/broken", plain, save);

    test::TempFolder keys;
    test::TestCertificates certificates(keys.Path());
    // Without certificates the HTTP/1.1 rows still stand and the harness exits with 0, skipping
    // the HTTP/2 rows.
    if (!certificates.Available()) {
        std::printf("HTTP/2: no certificates: %s\n", certificates.Error().c_str());
        return 0;
    }
    const HttpSettings secure{.Limits = {.LargestFile = LargestFile}, .ExtraCaCertificates = certificates.Authority()};
    std::vector<std::pair<std::string, std::string>> cookies;
    // The HTTP/1.1 cookie lines begin with "Set-Cookie: " (12 characters); that prefix is cut off
    // so each value can be sent as a lowercase HTTP/2 field.
    for (const std::string& field : test::Cookies(10000, 1))
        cookies.emplace_back("set-cookie", field.substr(std::string("Set-Cookie: ").size()));
    const std::vector<std::pair<std::string, std::string>> gzip{
        {"content-type", "text/html"}, {"content-encoding", "gzip"}};
    struct Case
    {
        const char* Name;
        const char* Status;
        std::vector<std::pair<std::string, std::string>> Fields;
        std::string Body;
    };
    // The bomb, cookie and broken rows match their HTTP/1.1 cases; the 302 row has a Location of
    // "/" plus 1,048,576 'l' characters.
    const Case cases[] = {
        {"HTTP/2 gzip bomb", "200", gzip, bomb},
        {"HTTP/2 10,000 cookies", "200", cookies, "page"},
        {"HTTP/2 1 MB Location", "302", {{"location", "/" + std::string(1 << 20, 'l')}}, ""},
        {"HTTP/2 broken gzip", "200", gzip, bomb.substr(0, 10) + "garbage!"},
    };
    for (const Case& row : cases) {
        // A new server is made for every row because its body is given when it is constructed.
        test::Http2Server h2(certificates.CertificateFile("local"), certificates.KeyFile("local"), row.Body);
        h2.AnswerWith(row.Status, row.Fields);
        Report(row.Name, "https://" + h2.HostWithPort() + "/page", secure, save);
    }
    return 0;
}
