// The floor of a sequential crawl: fetches a list of URLs one after another, one connection per
// file, with the plainest HTTP/1.0 request, and stores each body. It parses nothing and rewrites
// nothing, so its time is what the network and the disk cost for the files a crawl fetched.
//
//   minimal_fetcher <URL list file> <output folder>
//
// The list holds one "http://host:port/path" per line (loopback addresses only, as the benchmarks
// use). Prints the number of files and bytes and the wall time; exit status 1 when a file failed.

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct Address
{
    std::string Host;
    int Port = 80;
    std::string Path;
};

bool Parse(const std::string& url, Address& address)
{
    const std::string scheme = "http://";
    if (url.compare(0, scheme.size(), scheme) != 0)
        return false;
    const std::size_t slash = url.find('/', scheme.size());
    const std::string authority = url.substr(scheme.size(), slash - scheme.size());
    address.Path = slash == std::string::npos ? "/" : url.substr(slash);
    const std::size_t colon = authority.find(':');
    address.Host = authority.substr(0, colon);
    address.Port = colon == std::string::npos ? 80 : std::stoi(authority.substr(colon + 1));
    return true;
}

// The body of one answer, written to path; the bytes stored, or -1.
long long Fetch(const Address& address, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(address.Port));
    if (::inet_pton(AF_INET, address.Host.c_str(), &peer.sin_addr) != 1
        || ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        ::close(fd);
        return -1;
    }
    const std::string request = "GET " + address.Path + " HTTP/1.0\r\nHost: " + address.Host + "\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    std::string answer;
    char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    const std::size_t body = answer.find("\r\n\r\n");
    if (answer.compare(0, 12, "HTTP/1.1 200") != 0 && answer.compare(0, 12, "HTTP/1.0 200") != 0)
        return -1;
    std::ofstream(path, std::ios::binary) << answer.substr(body == std::string::npos ? answer.size() : body + 4);
    return static_cast<long long>(answer.size() - body - 4);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_fetcher <URL list file> <output folder>\n");
        return 2;
    }
    std::ifstream list(argv[1]);
    const std::string folder = argv[2];
    const auto started = std::chrono::steady_clock::now();
    long long files = 0;
    long long bytes = 0;
    int failed = 0;
    for (std::string url; std::getline(list, url);) {
        Address address;
        if (url.empty())
            continue;
        const long long got = Parse(url, address) ? Fetch(address, folder + "/" + std::to_string(files)) : -1;
        if (got < 0) {
            ++failed;
            std::fprintf(stderr, "failed: %s\n", url.c_str());
        } else
            bytes += got;
        ++files;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("minimal: %.3f s, %lld files, %lld bytes, %d failed\n", seconds, files, bytes, failed);
    return failed == 0 ? 0 : 1;
}
