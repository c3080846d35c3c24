#pragma once
// The signed release manifest, "Release.txt" beside the tool list on the
// distribution server: one document per release that binds every file the
// installer may fetch to its path, size and SHA-256. Plain ASCII, lines
// ending in LF or CR LF:
//
//   trellan-release 1
//   release 42
//   expires 2027-06-30
//   file box/BoxConfig/LocalToolList.dat 1234 <sha256, 64 lower-case hex digits>
//   file box/AllTrellan.zip 123456 <sha256>
//
// The first line names the format and its version. `release` (exactly once)
// is a positive decimal number that only grows from one release to the
// next; `expires` (at most once) is a UTC date after which the release is
// stale; each `file` line names a path under the server's base URL (once
// each), the size in bytes and the SHA-256. Nothing else is accepted: no
// other key, no blank line, no spaces around or between fields but one, no
// leading zeros, no path with empty, "." or ".." segments or characters
// outside letters, digits and "._-/". The last line may lack its line end.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/sha256_hasher.h"

namespace trellan {

inline constexpr char kReleaseManifestName[] = "Release.txt";
// The manifest is refused unread beyond this size.
inline constexpr std::uint64_t kReleaseManifestLimit = 1024 * 1024;

struct ReleaseDate {
  int year = 0;
  int month = 0;
  int day = 0;
  auto operator<=>(const ReleaseDate&) const = default;
};

struct ReleaseFile {
  std::string path;  // under the base URL, without a leading "/"
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

struct ReleaseManifest {
  std::uint64_t release = 0;
  std::optional<ReleaseDate> expires;
  std::vector<ReleaseFile> files;  // in the manifest's order

  // The line of `path` (exact, case-sensitive as URLs are); null when the
  // manifest does not list it.
  const ReleaseFile* Find(std::string_view path) const;
};

// The manifest in `text`; empty when `text` is not exactly in the form above
// or larger than kReleaseManifestLimit. `why`, unless null, then receives the
// first fault in a few words with its line number ("line 3: size not a number").
[[nodiscard]] std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view text, std::string* why = nullptr);

// "2027-06-30".
std::wstring ReleaseDateText(const ReleaseDate& date);

}  // namespace trellan
