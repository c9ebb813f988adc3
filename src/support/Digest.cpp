/*
 * Finishes a SHA-256 digest and resets the hash for the next stream; HexOf spells each digest byte
 * as two lower-case hex digits.
 */
#include "support/Digest.h"

namespace tarnwick {

std::string Sha256::Finish()
{
    const QByteArray digest = m_hash.result();
    m_hash.reset();
    return digest.toStdString();
}

std::string HexOf(std::string_view digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const char byte : digest) {
        // High nibble first, so byte 0xa5 becomes "a5".
        hex += Digits[(static_cast<unsigned char>(byte) >> 4) & 0xf];
        hex += Digits[static_cast<unsigned char>(byte) & 0xf];
    }
    return hex;
}

} // namespace tarnwick
