#include "support/Digest.h"

#include <array>
#include <cerrno>

namespace tarnwick {

std::string Sha256::Finish()
{
    const QByteArray digest = m_hash.result();
    m_hash.reset();
    return digest.toStdString();
}

FileResult Sha256OfFile(const std::string& path, std::string& digest)
{
    FileResult opened;
    FileHandle file = FileHandle::Open(path, FileHandle::Mode::Read, &opened);
    if (!file.IsOpen())
        return opened;
    Sha256 hash;
    std::array<char, 1 << 16> buffer{};
    for (std::int64_t at = 0;;) {
        const std::int64_t got = file.ReadAt(buffer.data(), buffer.size(), at);
        if (got < 0)
            return FileResult::Failure("read", path, errno);
        if (got == 0)
            break;
        hash.Add(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        at += got;
    }
    digest = hash.Finish();
    return FileResult::Success();
}

std::string HexOf(std::string_view digest)
{
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(digest.size() * 2);
    for (const char byte : digest) {
        hex += Digits[(static_cast<unsigned char>(byte) >> 4) & 0xf];
        hex += Digits[static_cast<unsigned char>(byte) & 0xf];
    }
    return hex;
}

} // namespace tarnwick
