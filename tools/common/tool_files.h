#pragma once
// Whole-file helpers of the publishers' tools.
#include <string>

namespace trellan::tools {

// Reads a whole file; false when it cannot be opened or read, or is larger than `limit`.
[[nodiscard]] bool ReadWholeFile(const std::wstring& path, std::string& bytes, size_t limit = 256u << 20);

// Writes `bytes` as the whole file (replacing one that exists); a file that
// could not be written completely is deleted again.
[[nodiscard]] bool WriteWholeFile(const std::wstring& path, const std::string& bytes);

// True when both paths name one existing file (also through other spellings or links).
[[nodiscard]] bool SameFile(const std::wstring& a, const std::wstring& b);

// True when `path` names an existing file or folder.
[[nodiscard]] bool PathExists(const std::wstring& path);

}  // namespace trellan::tools
