#pragma once
// The parts of a PE file that stamping touches: its resources (read while the
// file is loaded as data, written with the system's resource updater) and its
// Authenticode signature directory.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/unique_handle.h"

namespace trellan::stamp {

// The version resource's number, as resource compilers write VS_VERSION_INFO.
inline constexpr int kVersionResourceId = 1;

// The file loaded as data and image resources only (no code runs); invalid when it is no PE file.
UniqueLibrary LoadAsData(const std::wstring& file);

// The first language under which `type`/`id` exists in a loaded module.
std::optional<std::uint16_t> ResourceLanguage(HMODULE module, const wchar_t* type, int id);

// True when the file is a PE image whose security directory (the
// Authenticode signature) is not empty.
[[nodiscard]] bool HasAuthenticodeSignature(const std::wstring& file);

// Reads / replaces the whole version resource of an executable file. Used by
// StampCopy and by tests that need unusual version resources.
[[nodiscard]] bool ReadVersionResource(const std::wstring& file, std::vector<std::uint8_t>& bytes, std::uint16_t& language);
[[nodiscard]] bool WriteResource(const std::wstring& file, const wchar_t* type, int id, std::uint16_t language,
                                 const std::vector<std::uint8_t>& bytes);

// Removes resource `id` of `type` (every language) by writing the file's
// resources anew without it: UpdateResource's own removal (no data) is not
// honoured everywhere (Wine keeps the resource).
[[nodiscard]] bool RemoveResource(const std::wstring& file, const wchar_t* type, int id);

}  // namespace trellan::stamp
