#pragma once

// Certificates made for a test by the openssl command line: a private certificate authority, and
// server certificates it signed, for 127.0.0.1 (and localhost), for another host, and one that has
// already expired. Nothing is trusted unless a test hands the authority to the code under test.

#include <QStringList>
#include <string>
#include <vector>

namespace tarnwick::test {

class TestCertificates
{
public:
    // Makes everything in folder (ends in "/"). Available() tells whether it worked.
    explicit TestCertificates(const std::string& folder);

    bool Available() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }

    std::string AuthorityFile() const { return m_folder + "ca.pem"; }
    std::vector<std::string> Authority() const; // its PEM block

    // Certificate and key files, by what the certificate says: "local" (127.0.0.1 and localhost),
    // "other" (other.example only), "expired" (127.0.0.1, no longer valid).
    std::string CertificateFile(const std::string& name) const { return m_folder + name + ".pem"; }
    std::string KeyFile(const std::string& name) const { return m_folder + name + ".key"; }

private:
    bool Run(const QStringList& arguments);
    bool MakeServer(const std::string& name, const std::string& altNames, int days);

    std::string m_folder;
    std::string m_error;
};

} // namespace tarnwick::test
