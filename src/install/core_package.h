#pragma once
// Installs the downloaded core package: unpacks it into the product folder,
// deletes the download, checks that the client program arrived and gives it
// its shortcuts for all users. User-interface thread.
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

// True when productFolder holds the client program after unpacking (also one
// left from an earlier install); the desktop shortcut and the start-menu
// folder with the client and uninstaller shortcuts have then been made (a
// shortcut whose shell folder is empty is skipped; shortcut failures are
// ignored). False when the client program is missing (or the context has no
// product folder): no shortcut is made and the install stops.
// `checkedArchive`, when valid, is the downloaded package already open with
// its signature checked: it is unpacked through that handle, not reopened.
[[nodiscard]] bool InstallCorePackage(const CInstallContext& context,
                                      const ShellFolders& folders = SystemShellFolders(),
                                      UniqueFile checkedArchive = {});

}  // namespace trellan
