#pragma once
// The signed release manifest of a copy with the publisher's package key
// (support/release_manifest.h): "Release.txt" and its signature
// "Release.txt.sig" beside the tool list, fetched at startup inside the tool
// list's bound. It counts only when the signature verifies with the copy's
// key (either of two), it parses, its release is not lower than the highest
// this machine has accepted (app/release_floor.h), and it has not expired
// by a clock that is plausibly right. Without a manifest that counts a keyed
// copy installs nothing: there is nothing trustworthy to install from.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/release_manifest.h"

namespace trellan {

inline constexpr wchar_t kReleaseManifestPath[] = L"/box/BoxConfig/Release.txt";
// The signature is refused unread beyond this size (a DER signature has at
// most 72 bytes, a raw one 64).
inline constexpr std::uint64_t kReleaseSignatureLimit = 4096;

// What the check came to.
struct ReleaseCheck {
  std::shared_ptr<const ReleaseManifest> manifest;  // null: no manifest counts
  std::wstring problem;                             // why not, in a few words; empty when it counts
};

// Today's date (UTC) by the system clock and the installer's build date. A
// manifest past its expiry is refused only when today is not before the
// build date; a clock earlier than the build date is plainly wrong.
struct ReleaseClock {
  ReleaseDate today;
  ReleaseDate buildDate;
};
ReleaseClock SystemReleaseClock();
// Replaces today's date for this process (tests); empty goes back to the system clock.
void SetReleaseToday(std::optional<ReleaseDate> today);

// Checks the fetched manifest bytes and signature with the key text `keysPem`
// as described above, and records the release as the highest accepted.
// Writes one "Release manifest" line to the install log, naming both
// numbers when the release is older than the highest accepted.
[[nodiscard]] ReleaseCheck CheckRelease(std::string_view manifestBytes, std::string_view signature,
                                        const std::string& keysPem, const ReleaseClock& clock);

// Fetches `baseUrl` + kReleaseManifestPath and its ".sig" (each capped before
// download: 1 MiB and 4 KiB) within `timeoutMilliseconds` together, and
// checks them (CheckRelease). A fetch that fails gives no manifest.
[[nodiscard]] ReleaseCheck FetchSignedRelease(const std::wstring& baseUrl, const std::string& keysPem,
                                              DWORD timeoutMilliseconds);

// The manifest path of `url` ("box/AllTrellan.zip" of base URL +
// "/box/AllTrellan.zip"); empty when the URL is not under the base URL or
// has characters a manifest path cannot have.
std::string ReleasePathOfUrl(const std::wstring& url, const std::wstring& baseUrl);

}  // namespace trellan
