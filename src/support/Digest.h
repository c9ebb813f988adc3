#pragma once

// SHA-256 of bytes as they stream by: the identity of a file's content, which tells an unchanged
// file from a changed one and finds a copy already on the disk.

#include <QCryptographicHash>
#include <string>
#include <string_view>

namespace tarnwick {

class Sha256
{
public:
    static constexpr std::size_t Size = 32;

    void Add(std::string_view bytes)
    {
        m_hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    // The digest of everything added since the last Reset (32 bytes); the next Add starts anew.
    std::string Finish();
    void Reset() { m_hash.reset(); }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
};

// The digest as 64 lower-case hexadecimal digits.
std::string HexOf(std::string_view digest);

} // namespace tarnwick
