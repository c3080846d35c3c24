#pragma once
// Makes a product's copy of the installer: copies the file and writes the
// product stamp into the copy's Comments version string (under the first
// translation, every other string kept), optionally replacing the copy's
// distribution server address or the publisher's package key. The input file
// is never modified. A copy that already carries an Authenticode signature is
// refused: changing its resources would silently break that signature, so
// publishers stamp first and sign the stamped copy after.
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
  // A PEM file with the publisher's P-256 public key, replacing (or adding)
  // the copy's package key resource.
  std::optional<std::wstring> packageKeyFile = std::nullopt;
};

struct StampResult {
  bool ok = false;
  std::wstring message;  // what went wrong, for the user
};

[[nodiscard]] StampResult StampCopy(const StampRequest& request);

// True for "http://host" or "http://host:port" (port 1 to 65535), without path.
bool IsValidServerUrl(const std::wstring& url);

// True when the file is a PE image whose security directory (the
// Authenticode signature) is not empty.
[[nodiscard]] bool HasAuthenticodeSignature(const std::wstring& file);

// Reads / replaces the whole version resource of an executable file. Used by
// StampCopy and by tests that need unusual version resources.
[[nodiscard]] bool ReadVersionResource(const std::wstring& file, std::vector<std::uint8_t>& bytes, std::uint16_t& language);
[[nodiscard]] bool WriteResource(const std::wstring& file, const wchar_t* type, int id, std::uint16_t language,
                                 const std::vector<std::uint8_t>& bytes);

}  // namespace trellan::stamp
