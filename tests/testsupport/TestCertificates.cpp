/*
 * Builds a throwaway certificate authority and server certificates by running the openssl command,
 * one process per step. The constructor chains the steps with &&, so the first failure stops the
 * rest and leaves its message in m_error, and Available treats an empty m_error as success. Every
 * file lands in the folder under fixed names that the public accessors compute.
 */
#include "testsupport/TestCertificates.h"

#include <QProcess>
#include <fstream>

namespace tarnwick::test {

namespace {

QString Q(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace

TestCertificates::TestCertificates(const std::string& folder)
    : m_folder(folder)
{
    // Elliptic-curve keys: made in milliseconds, where RSA keys take a noticeable while.
    const bool made
        = Run({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
              QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
              QStringLiteral("-keyout"), Q(m_folder + "ca.key"), QStringLiteral("-out"), Q(AuthorityFile()),
              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
              QStringLiteral("/CN=Tarnwick Test CA"), QStringLiteral("-addext"),
              QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
              QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")})
        && MakeServer("local", "IP:127.0.0.1,DNS:localhost", 2)
        && MakeServer("other", "DNS:other.example", 2)
        // Valid for no time at all: expired by the time anyone connects.
        && MakeServer("expired", "IP:127.0.0.1,DNS:localhost", 0);
    // A fallback message for a failure that left no message of its own.
    if (!made && m_error.empty())
        m_error = "openssl failed";
}

std::vector<std::string> TestCertificates::Authority() const
{
    std::ifstream file(AuthorityFile(), std::ios::binary);
    // A missing file reads as empty text.
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // An empty vector, not one empty string, when the authority file is missing or empty.
    if (text.empty())
        return {};
    return {text};
}

bool TestCertificates::Run(const QStringList& arguments)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"), arguments);
    // A timeout after 30 s, an abnormal exit or a nonzero exit code all count as failure.
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        // The first argument names the subcommand, as in "openssl x509: ...", followed by the
        // process error and openssl's stderr.
        m_error = "openssl " + arguments.first().toStdString() + ": " + openssl.errorString().toStdString() + " "
            + openssl.readAllStandardError().toStdString();
        return false;
    }
    return true;
}

bool TestCertificates::MakeServer(const std::string& name, const std::string& altNames, int days)
{
    const std::string extensions = m_folder + name + ".ext";
    // The .ext file holds the extensions the x509 step adds through -extfile. CA:FALSE and
    // serverAuth make the result a server certificate, not an authority.
    std::ofstream(extensions) << "subjectAltName=" << altNames
                              << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    // Two steps: a key and a signing request with CN=name, then the authority's signature valid
    // for days days. -CAcreateserial makes the serial file on first use.
    return Run({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
               QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
               Q(KeyFile(name)), QStringLiteral("-out"), Q(m_folder + name + ".csr"), QStringLiteral("-subj"),
               Q("/CN=" + name)})
        && Run({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), Q(m_folder + name + ".csr"),
            QStringLiteral("-CA"), Q(AuthorityFile()), QStringLiteral("-CAkey"), Q(m_folder + "ca.key"),
            QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), Q(CertificateFile(name)),
            QStringLiteral("-days"), QString::number(days), QStringLiteral("-extfile"), Q(extensions)});
}

} // namespace tarnwick::test
