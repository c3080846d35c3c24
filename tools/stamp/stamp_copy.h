#pragma once
// Makes a product's copy of the installer: copies the file and writes the
// product stamp into the copy's Comments version string (under the first
// translation, every other string kept), optionally replacing the copy's
// distribution server address. The input file is never modified.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellan::stamp {

struct StampRequest {
  std::wstring input;
  std::wstring output;
  std::wstring stamp;
  std::optional<std::wstring> serverUrl;
  bool force = false;  // write a stamp with fewer than five fields anyway
};

struct StampResult {
  bool ok = false;
  std::wstring message;  // what went wrong, for the user
};

[[nodiscard]] StampResult StampCopy(const StampRequest& request);

// True for "http://host" or "http://host:port" (port 1 to 65535), without path.
bool IsValidServerUrl(const std::wstring& url);

// Reads / replaces the whole version resource of an executable file. Used by
// StampCopy and by tests that need unusual version resources.
[[nodiscard]] bool ReadVersionResource(const std::wstring& file, std::vector<std::uint8_t>& bytes, std::uint16_t& language);
[[nodiscard]] bool WriteResource(const std::wstring& file, const wchar_t* type, int id, std::uint16_t language,
                                 const std::vector<std::uint8_t>& bytes);

}  // namespace trellan::stamp
