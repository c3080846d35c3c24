#include "install/unpack_package.h"

#include <windows.h>

#include "archive/unzip_to_folder.h"
#include "support/install_log.h"

namespace trellan {

bool UnpackPackage(UniqueFile checkedArchive, const std::wstring& zipPath, const std::wstring& destFolder) {
  UnzipReport report;
  const bool opened = checkedArchive ? UnzipToFolder(std::move(checkedArchive), destFolder, &report)
                                     : UnzipToFolder(zipPath, destFolder, &report);
  if (!opened) {
    // The last error is the open's when the file is missing or locked; a file
    // that is no zip archive leaves whatever came before.
    InstallLog().Line(L"Unpack %s into %s failed: the archive cannot be opened (%s)", zipPath.c_str(),
                      destFolder.c_str(), Win32ErrorText(::GetLastError()).c_str());
    return false;
  }
  InstallLog().Line(
      L"Unpack %s into %s: %d entries written; skipped: %d unsafe name, %d path too long, %d damaged, "
      L"%d not replaceable",
      zipPath.c_str(), destFolder.c_str(), report.written, report.unsafeName, report.pathTooLong, report.damaged,
      report.notReplaceable);
  return true;
}

}  // namespace trellan
