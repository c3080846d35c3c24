#include "install/core_package.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>

#include "app/install_context.h"
#include "app/system_ops.h"
#include "install/client_command_lines.h"

namespace trellan {

PackageInstallRequest CorePackageRequest(const CInstallContext& context, UniqueFile checkedArchive) {
  PackageInstallRequest request;
  request.name = L"core";
  request.archivePath = context.GetTempFolder() + kCorePackageFileName;
  request.checkedArchive = std::move(checkedArchive);
  request.destination = context.GetProductFolder();
  request.workFolder = context.GetInstallWorkFolder();
  return request;
}

InstallFailure CompleteCoreInstall(const CInstallContext& context, const ShellFolders& folders) {
  const std::wstring productFolder = context.GetProductFolder();
  const std::wstring client = ClientProgramPath(productFolder);
  if (productFolder.empty() || !::PathFileExistsW(client.c_str())) {
    InstallFailure missing;
    missing.kind = InstallFailureKind::kDamaged;
    missing.subject = client;
    return missing;
  }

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
  return {};
}

void DiscardPackageAfterStep(const std::wstring& archive, const InstallFailure& failure) {
  if (failure.failed() && failure.kind != InstallFailureKind::kDamaged) return;
  // Gone already when nothing was downloaded; a delete that fails leaves a
  // file the next download replaces.
  (void)::DeleteFileW(archive.c_str());
}

InstallFailure InstallCorePackage(const CInstallContext& context, const ShellFolders& folders,
                                  UniqueFile checkedArchive, CInstallFileSystem& files) {
  PackageInstallRequest request = CorePackageRequest(context, std::move(checkedArchive));
  const std::wstring archive = request.archivePath;
  InstallFailure failure;
  if (context.GetProductFolder().empty()) {
    failure.kind = InstallFailureKind::kNotWritable;  // nowhere to put it
  } else {
    const std::atomic<bool> never{false};
    failure = InstallPackageFiles(std::move(request), files, never).failure;
  }
  if (!failure.failed()) failure = CompleteCoreInstall(context, folders);
  DiscardPackageAfterStep(archive, failure);
  return failure;
}

}  // namespace trellan
