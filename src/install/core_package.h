#pragma once
// Installs the downloaded core package: its package step puts every file of
// it into the product folder or none (commit/package_transaction.h); then the
// client program must be there, and it gets its shortcuts for all users.
#include "commit/install_failure.h"
#include "commit/install_file_system.h"
#include "commit/package_transaction.h"
#include "install/shell_ops.h"
#include "support/unique_handle.h"

namespace trellan {

class CInstallContext;

// The downloaded core package's file name in tempFolder (the last segment of
// its URL).
inline constexpr wchar_t kCorePackageFileName[] = L"AllTrellan.zip";
inline constexpr wchar_t kClientShortcutName[] = L"KavomiZorvex.lnk";
inline constexpr wchar_t kStartMenuFolderName[] = L"KavomiZorvex\\";
inline constexpr wchar_t kUninstallShortcutName[] = L"卸载 KavomiZorvex.lnk";
inline constexpr wchar_t kUninstallerName[] = L"Uninstall.exe";

// The package step of the core package: into the product folder, staged in
// the context's install work folder. `checkedArchive`, when valid, is the
// downloaded package already open with its signature checked: it is unpacked
// through that handle, not reopened.
PackageInstallRequest CorePackageRequest(const CInstallContext& context, UniqueFile checkedArchive = {});

// After the package step: the client program must be in the product folder
// (a package without it is damaged: nothing is linked); then the desktop
// shortcut and the start-menu folder with the client and uninstaller
// shortcuts are made (a shortcut whose shell folder is empty is skipped;
// shortcut failures are ignored). User-interface thread.
InstallFailure CompleteCoreInstall(const CInstallContext& context, const ShellFolders& folders);

// The package step and CompleteCoreInstall in one call. The download is
// deleted once installed, and when it turned out damaged; otherwise it stays
// for a retry.
InstallFailure InstallCorePackage(const CInstallContext& context, const ShellFolders& folders = SystemShellFolders(),
                                  UniqueFile checkedArchive = {},
                                  CInstallFileSystem& files = SystemInstallFileSystem());

// Deletes a downloaded package after its step: once it is installed, or when
// the step found it damaged (a retry must fetch it again). Other failures
// keep it for a retry.
void DiscardPackageAfterStep(const std::wstring& archive, const InstallFailure& failure);

}  // namespace trellan
