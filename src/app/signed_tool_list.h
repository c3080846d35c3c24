#pragma once
// The local tool list of a copy with the publisher's package key counts only
// when its signature verifies; any other list is treated as no list at all,
// so the product installs as a plug-in. It never stops the install.
#include <windows.h>

#include <string>

#include "support/unique_handle.h"

namespace trellan {

// What the check of the list came to, for the log.
struct ToolListSignature {
  // The "Tool list signature" line: valid, or why not, or why nothing was checked.
  std::wstring logLine;
  // Why a downloaded list does not count ("signature not valid, ..."); empty when it counts.
  std::wstring problem;
};

// With a package key: fetches `url` + ".sig" beside the downloaded list at
// `path` (the same way the list itself was fetched) and checks the list.
// Returns the list held open with write and delete sharing denied, so that it
// stays as checked until it has been read (close it before deleting the
// file); a list that is missing or fails is deleted and the handle is
// invalid. Without a key nothing is fetched and the handle is invalid. The
// signature's fetch is given up after `timeoutMilliseconds`.
[[nodiscard]] UniqueFile HoldSignedToolList(const std::wstring& url, const std::wstring& path,
                                            DWORD timeoutMilliseconds, ToolListSignature* outcome = nullptr);

}  // namespace trellan
