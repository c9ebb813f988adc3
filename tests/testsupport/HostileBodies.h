#pragma once

// Answers built to cost a transport its memory or its time, for the transport's tests and the
// hostile-answers harness.

#include <cstddef>
#include <string>
#include <vector>

namespace tarnwick::test {

// zeros bytes of zeros, gzipped: about a thousandth of their size.
std::string GzippedZeros(std::size_t zeros);

// count header fields "Set-Cookie: c<i>=<value>", each value valueLength bytes.
std::vector<std::string> Cookies(int count, std::size_t valueLength);

} // namespace tarnwick::test
