#pragma once
// A downloaded file checked against its line of the signed release manifest
// (support/release_manifest.h) before anything uses it. The download folder
// is machine-wide and writable by any user while the installer runs
// elevated, so the file is held open with write and delete sharing denied
// from before it is hashed until the caller has finished with it: the bytes
// checked are the bytes used. Downloads the scheduler hashes as they arrive
// need no such check (net/expected_download.h); this one serves files
// fetched otherwise (the tool list) and a package step run again from a
// package already downloaded.
#include <string>

#include "support/release_manifest.h"
#include "support/unique_handle.h"

namespace trellan {

// The signature beside the release manifest: its URL + ".sig".
inline constexpr wchar_t kSignatureSuffix[] = L".sig";

// Opens `path` for reading (read sharing only) and checks its size and
// SHA-256 against `line`. On success the open handle is returned; otherwise
// the file is deleted, the handle is invalid and `why`, unless null, says
// why in a few words ("size 12 bytes, the release manifest lists 10").
[[nodiscard]] UniqueFile OpenListedDownload(const std::wstring& path, const ReleaseFile& line,
                                            std::wstring* why = nullptr);

}  // namespace trellan
