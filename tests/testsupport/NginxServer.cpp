/*
 * Runs nginx in the foreground as a child process with a configuration written into a fresh
 * temporary folder. Up to five free ports are tried, each by starting nginx and polling until it
 * accepts a connection. Three access logs in their own formats hold the request lines, connection
 * numbers and answers that Requests, Answers and Connections read back, each waiting for a count
 * of lines first. The destructor stops the process and removes the folder.
 */
#include "testsupport/NginxServer.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace tarnwick::test {

namespace {

// Asks the system for an unused port and frees it when probe goes. Another process may take it
// before nginx binds, which the retries in the constructor absorb. Gives 0 when listening fails.
int FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

bool Accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
    // True once something listens on the port, waiting at most 200 ms.
    return socket.waitForConnected(200);
}

} // namespace

std::string NginxExecutable()
{
    // Only these two fixed paths are tried; PATH is not searched.
    for (const char* candidate : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

NginxServer::NginxServer(const std::string& root, const NginxTls& tls, const std::string& directives)
{
    const std::string nginx = NginxExecutable();
    if (nginx.empty()) {
        m_error = "nginx is not installed";
        return;
    }
    // mkdtemp overwrites the trailing XXXXXX in place, so prefix must be writable and afterwards
    // holds the real folder name.
    std::string prefix = (std::filesystem::temp_directory_path() / "tarnwick-nginx-XXXXXX").string();
    if (::mkdtemp(prefix.data()) == nullptr) {
        m_error = "cannot make the nginx folder";
        return;
    }
    m_prefix = prefix + "/";
    // nginx writes its error log here and would fail to start without the folder.
    std::filesystem::create_directories(m_prefix + "logs");

    // Ends at the first port that works or after five tries. Available() reads m_port, so an
    // m_error left by an earlier failed try can remain.
    for (int attempt = 0; attempt < 5 && m_port == 0; ++attempt) {
        const int port = FreePort();
        std::ofstream conf(m_prefix + "nginx.conf", std::ios::trunc);
        // daemon off and master_process off keep nginx a single child that QProcess can watch and
        // stop. The temporary paths keep every file it writes under the prefix. gzip_min_length 1
        // compresses even tiny text files.
        conf
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << (::getuid() == 0 ? "user root;\n" : "") << "error_log " << m_prefix << "logs/error.log;\n"
            << "pid " << m_prefix << "nginx.pid;\n"
            << "events { worker_connections 256; }\n"
            << "http {\n  log_format requests '$request';\n  access_log " << m_prefix << "logs/access.log requests;\n"
            << "  log_format connections '$connection';\n  access_log " << m_prefix
            << "logs/connections.log connections;\n"
            << "  log_format answers '$status $body_bytes_sent $request';\n  access_log " << m_prefix
            << "logs/answers.log answers;\n  sendfile on;\n"
            << "  client_body_temp_path " << m_prefix << "body;\n  proxy_temp_path " << m_prefix << "proxy;\n"
            << "  fastcgi_temp_path " << m_prefix << "fastcgi;\n  uwsgi_temp_path " << m_prefix << "uwsgi;\n"
            << "  scgi_temp_path " << m_prefix << "scgi;\n"
            << "  types { text/html html htm; text/css css; text/plain txt; application/javascript js; image/gif gif;\n"
            << "          image/jpeg jpg jpeg; image/png png; image/svg+xml svg; }\n"
            << "  default_type application/octet-stream;\n"
            << "  gzip on;\n  gzip_min_length 1;\n  gzip_types text/css text/plain application/javascript;\n"
            << "  server {\n    listen 127.0.0.1:" << port;
        // Without a certificate the listener is plain HTTP; with one it is TLS with HTTP/2.
        if (tls.CertificateFile.empty())
            conf << ";\n";
        else
            conf << " ssl http2;\n    ssl_certificate " << tls.CertificateFile << ";\n    ssl_certificate_key "
                 << tls.KeyFile << ";\n";
        // The directives go into the server block exactly as given.
        conf << "    root " << root << ";\n    " << directives << "\n  }\n}\n";
        conf.close();

        m_process.start(QString::fromStdString(nginx),
            {QStringLiteral("-c"), QString::fromStdString(m_prefix + "nginx.conf"), QStringLiteral("-p"),
                QString::fromStdString(m_prefix)});
        // A start failure moves on to the next attempt with a new port.
        if (!m_process.waitForStarted(5000)) {
            m_error = "nginx did not start";
            continue;
        }
        QElapsedTimer elapsed;
        elapsed.start();
        // Polls every 20 ms for up to 5 s, and stops early if nginx exits, as it does when the
        // port is taken.
        while (elapsed.elapsed() < 5000 && m_process.state() == QProcess::Running && !Accepts(port))
            QThread::msleep(20);
        // The loop may have ended on the timeout, so both conditions are checked again.
        if (m_process.state() == QProcess::Running && Accepts(port)) {
            m_port = port;
        } else {
            m_error = "nginx did not listen: " + m_process.readAllStandardError().toStdString();
            // The process must have ended before the next attempt starts m_process again.
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
}

std::vector<std::string> NginxServer::Requests() const
{
    std::vector<std::string> lines;
    // A missing log reads as no lines.
    std::ifstream log(m_prefix + "logs/access.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> NginxServer::Requests(std::size_t count) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    std::vector<std::string> lines = Requests();
    // Re-reads every 10 ms and returns whatever is there after 5 s, even if it is fewer than count
    // lines.
    while (lines.size() < count && elapsed.elapsed() < 5000) {
        QThread::msleep(10);
        lines = Requests();
    }
    return lines;
}

std::vector<std::string> NginxServer::Answers(std::size_t count) const
{
    (void)Requests(count);
    std::vector<std::string> lines;
    std::ifstream log(m_prefix + "logs/answers.log");
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    return lines;
}

std::size_t NginxServer::Connections(std::size_t requests) const
{
    (void)Requests(requests);
    // $connection is a serial number per connection, so the lines "1", "1", "2" give 2.
    std::set<std::string> connections;
    std::ifstream log(m_prefix + "logs/connections.log");
    for (std::string line; std::getline(log, line);)
        connections.insert(line);
    return connections.size();
}

NginxServer::~NginxServer()
{
    if (m_process.state() != QProcess::NotRunning) {
        // terminate sends a polite stop; kill follows only if nginx has not ended after 3 s.
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    // m_prefix is empty when nginx is missing or mkdtemp failed. The error code keeps a failed
    // removal from throwing out of the destructor.
    if (!m_prefix.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_prefix, ignored);
    }
}

} // namespace tarnwick::test
