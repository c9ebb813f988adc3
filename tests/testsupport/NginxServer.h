#pragma once

// nginx as a real peer for crawl tests: started on a free 127.0.0.1 port with a private
// configuration that serves one folder (compressing text for clients that ask), over plain HTTP or
// over TLS with HTTP/2, stopped when the object goes.

#include <QProcess>
#include <string>
#include <vector>

namespace tarnwick::test {

// The certificate and key (PEM files) of a TLS server.
struct NginxTls
{
    std::string CertificateFile;
    std::string KeyFile;
};

class NginxServer
{
public:
    // Serves root (a folder); over TLS with HTTP/2 when tls names a certificate; directives go into
    // the server block as written ("keepalive_requests 20;"). Available() tells whether nginx could
    // be started.
    explicit NginxServer(const std::string& root, const NginxTls& tls = {}, const std::string& directives = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool Available() const { return m_port != 0; }
    int Port() const { return m_port; }
    std::string HostWithPort() const { return "127.0.0.1:" + std::to_string(m_port); }
    // Why it could not be started.
    const std::string& Error() const { return m_error; }
    // Every request line served so far, in order, as the client sent it ("GET /a.htm",
    // "GET /a.htm HTTP/2.0"). nginx
    // writes each line before it closes the connection, so a finished transfer is always listed.
    std::vector<std::string> Requests() const;
    // Requests(), once it lists at least count lines or a few seconds have passed: over a connection
    // that stays open (HTTP/1.1, HTTP/2) nginx may write a line just after the answer went out.
    std::vector<std::string> Requests(std::size_t count) const;
    // Each request answered, as "<status> <body bytes> <request line>" ("304 0 GET /a.gif HTTP/2.0"),
    // once count are listed (as Requests(count)).
    std::vector<std::string> Answers(std::size_t count) const;
    // How many connections carried the requests, once requests are listed (as Requests(count)).
    std::size_t Connections(std::size_t requests) const;

private:
    QProcess m_process;
    std::string m_prefix;
    int m_port = 0;
    std::string m_error;
};

// The nginx executable, "" when it is not installed.
std::string NginxExecutable();

} // namespace tarnwick::test
