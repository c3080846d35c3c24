#pragma once
// The local tool list of a copy with the publisher's package key counts only
// when the signed release manifest lists it and it matches its line (size and
// SHA-256); any other list is treated as no list at all, so the product
// installs as a plug-in. It never stops the install by itself.
#include <windows.h>

#include <string>

#include "support/release_manifest.h"
#include "support/unique_handle.h"

namespace trellan {

// What the check of the list came to, for the log.
struct ToolListSignature {
  // The "Tool list signature" line: as listed, or why not, or why nothing was checked.
  std::wstring logLine;
  // Why the list does not count ("not as the release manifest lists, ..."); empty when it counts.
  std::wstring problem;
};

// Fetches the list at `url` into `path` (the same way as without a key,
// capped at its line's size) when `release` lists it as `listPath`, and checks it.
// Returns the list held open with write and delete sharing denied, so that it
// is read through the handle that was checked and never again by name (close
// it before deleting the file); a list that is missing, not listed or fails
// is deleted and the handle is invalid. The fetch is given up after
// `timeoutMilliseconds`.
[[nodiscard]] UniqueFile HoldListedToolList(const ReleaseManifest& release, const std::string& listPath,
                                            const std::wstring& url, const std::wstring& path,
                                            DWORD timeoutMilliseconds, ToolListSignature* outcome = nullptr);

}  // namespace trellan
