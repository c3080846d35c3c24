#pragma once
// Unpacking a downloaded package as an install step: UnzipToFolder, with one
// install log line saying what became of the entries.
#include <string>

#include "support/unique_handle.h"

namespace trellan {

// As UnzipToFolder(zipPath, destFolder), and logs the entries written and
// those skipped (unsafe name, path too long, damaged, not replaceable), or
// that the archive could not be opened.
// `checkedArchive`, when valid, is the package already open (its signature
// checked through that handle): the entries come from it, and `zipPath` only
// names it in the log.
[[nodiscard]] bool UnpackPackage(UniqueFile checkedArchive, const std::wstring& zipPath, const std::wstring& destFolder);

}  // namespace trellan
