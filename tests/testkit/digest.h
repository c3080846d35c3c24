#pragma once
// Digests and test data for comparing files byte for byte.
#include <string>
#include <string_view>

namespace trellan::testkit {

// Lower-case hex SHA-256 of `bytes`; empty if the system cannot compute it.
std::string Sha256Hex(std::string_view bytes);

// SHA-256 of a file's contents, or empty when it cannot be read.
std::string FileSha256Hex(const std::wstring& path);

// `size` bytes of a repeatable pseudo-random sequence (the same seed gives the same bytes).
std::string RandomBytes(size_t size, unsigned seed = 1);

}  // namespace trellan::testkit
