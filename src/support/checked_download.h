#pragma once
// A downloaded file and its detached signature beside it (file + ".sig"),
// checked with the publisher's key before anything uses the file. The
// download folder is machine-wide and writable by any user while the
// installer runs elevated, so the file is held open with write and delete
// sharing denied from before it is hashed until the caller has finished with
// it: the bytes checked are the bytes used.
#include <string>

#include "support/package_signature.h"
#include "support/unique_handle.h"

namespace trellan {

inline constexpr wchar_t kSignatureSuffix[] = L".sig";

// Opens `path` for reading (read sharing only) and checks it against
// `path` + ".sig" with the PEM key `publicKeyPem` (support/package_signature.h).
// The signature file is deleted in every case. On success the open handle is
// returned; otherwise both files are deleted and the handle is invalid. A
// signature file of more than 4 KiB is refused unread. `outcome`, when
// given, receives the check's result (kUnreadable when either file could not
// be read).
[[nodiscard]] UniqueFile OpenCheckedDownload(const std::wstring& path, const std::string& publicKeyPem,
                                             SignatureCheck* outcome = nullptr);

// Deletes `path` and `path` + ".sig" (either may be missing).
void DiscardDownload(const std::wstring& path);

}  // namespace trellan
