#pragma once
// Unpacking a downloaded package as an install step: UnzipToFolder, with one
// install log line saying what became of the entries.
#include <string>

namespace trellan {

// As UnzipToFolder(zipPath, destFolder), and logs the entries written and
// those skipped (unsafe name, path too long, damaged, not replaceable), or
// that the archive could not be opened.
bool UnpackPackage(const std::wstring& zipPath, const std::wstring& destFolder);

}  // namespace trellan
