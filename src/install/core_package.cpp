#include "install/core_package.h"

#include <windows.h>
#include <shlwapi.h>

#include "app/install_context.h"
#include "app/system_ops.h"
#include "archive/unzip_to_folder.h"
#include "install/client_command_lines.h"
#include "install/unpack_package.h"

namespace trellan {

bool InstallCorePackage(const CInstallContext& context, const ShellFolders& folders, UniqueFile checkedArchive) {
  const std::wstring productFolder = context.GetProductFolder();
  const std::wstring archive = context.GetTempFolder() + kCorePackageFileName;
  if (productFolder.empty()) {
    checkedArchive.reset();  // the delete needs it closed
    (void)::DeleteFileW(archive.c_str());  // nowhere to unpack it to
    return false;
  }

  (void)CreateFolderTree(productFolder);  // false when it exists already
  // Not examined: a failed unpack shows as a missing client program below.
  (void)UnpackPackage(std::move(checkedArchive), archive, productFolder);
  if (::PathFileExistsW(archive.c_str())) (void)::DeleteFileW(archive.c_str());  // nothing retries with it

  const std::wstring client = ClientProgramPath(productFolder);
  if (!::PathFileExistsW(client.c_str())) return false;

  // Shortcut failures do not stop the install. A shell folder the system
  // cannot name is skipped rather than turned into a link at the drive root.
  if (!folders.commonDesktop.empty())
    (void)CreateShortcut(client, folders.commonDesktop + L"\\" + kClientShortcutName, L"", L"");
  if (!folders.commonPrograms.empty()) {
    const std::wstring menu = folders.commonPrograms + L"\\" + kStartMenuFolderName;
    (void)CreateFolderTree(menu);  // false when it exists already
    (void)CreateShortcut(client, menu + kClientShortcutName, L"", L"");
    // The uninstaller's presence is not checked: the link is made all the same.
    (void)CreateShortcut(productFolder + kUninstallerName, menu + kUninstallShortcutName, L"", L"");
  }
  return true;
}

}  // namespace trellan
