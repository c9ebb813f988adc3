/*
 * GzippedZeros feeds zlib one reused megabyte of zeros at a time, so memory stays bounded however
 * large the result is meant to inflate to. Cookies builds the header lines as plain strings.
 */
#include "testsupport/HostileBodies.h"

#include <algorithm>
#include <zlib.h>

namespace tarnwick::test {

std::string GzippedZeros(std::size_t zeros)
{
    z_stream stream{};
    // A windowBits value of 15 + 16 asks for a gzip wrapper rather than a zlib one. Failure yields
    // an empty string.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    const std::string chunk(1 << 20, '\0');
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = zeros;;) {
        const std::size_t now = std::min(left, chunk.size());
        left -= now;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
        stream.avail_in = static_cast<uInt>(now);
        // Z_FINISH goes only with the last slice. For 2.5 MiB the slices are 1, 1 and 0.5 MiB, and
        // for zero bytes the first pass finishes an empty stream.
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            status = deflate(&stream, flush);
            out.append(buffer, sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        // Z_STREAM_END can only follow Z_FINISH, so this ends the loop after the last slice.
        if (status == Z_STREAM_END)
            break;
    }
    deflateEnd(&stream);
    return out;
}

std::vector<std::string> Cookies(int count, std::size_t valueLength)
{
    std::vector<std::string> fields;
    for (int i = 0; i < count; ++i)
        fields.push_back("Set-Cookie: c" + std::to_string(i) + "=" + std::string(valueLength, 'v'));
    return fields;
}

} // namespace tarnwick::test
