#pragma once
// Installs the downloaded tool package of the product: as a plug-in into the
// client's "ToolList\" folder or, for a product on the local tool list, as a
// stand-alone tool folder under the base folder with its own desktop shortcut
// and a line in "CreateLink.log". User-interface thread.
#include <string>

#include "commit/install_failure.h"
#include "commit/install_file_system.h"
#include "commit/package_transaction.h"
#include "install/shell_ops.h"
#include "support/unique_handle.h"

namespace trellan {

class CInstallContext;

inline constexpr wchar_t kToolListFolderName[] = L"ToolList\\";
inline constexpr wchar_t kShortcutRecordFileName[] = L"CreateLink.log";

// The URL of the product's tool package: the server's base URL + "/box/ToolList/"
// + gameId + "_" + toolId + ".zip".
std::wstring ToolPackageUrl(const CInstallContext& context);

// The downloaded tool package in tempFolder: product key + ".zip".
std::wstring ToolPackageDownloadPath(const CInstallContext& context);

struct ToolPackageResult {
  bool toolIsLocal = false;  // the product key is on the local tool list
  std::wstring toolFolder;   // folder the package was unpacked into, ending with "\"
  bool unpacked = false;     // every entry of the package is in place
  InstallFailure failure;    // why not
};

// Where the tool package goes: the client's "ToolList\" folder, or for a
// local tool the base folder, with the package's folder named after the
// product key put in place as baseFolder + toolName (replacing the old one
// as a whole) when the tool name is a plain folder name.
bool ToolIsLocal(const CInstallContext& context);
std::wstring ToolDestination(const CInstallContext& context);

// The package step of the tool package (see above), staged in the context's
// install work folder. `checkedArchive`, when valid, is the downloaded
// package already open with its signature checked.
PackageInstallRequest ToolPackageRequest(const CInstallContext& context, UniqueFile checkedArchive = {});

// The package step in one call; the download is deleted once installed, and
// when it turned out damaged (see DiscardPackageAfterStep).
ToolPackageResult SetupToolPackage(const CInstallContext& context, UniqueFile checkedArchive = {},
                                   CInstallFileSystem& files = SystemInstallFileSystem());

// For a local tool (also when its package could not be opened): a desktop
// shortcut toolName + ".lnk" that starts the client with
// "-download gameId toolId" and shows the tool's icon, and the line
// link path + "|" + tool executable path appended to productFolder +
// "CreateLink.log" in the ANSI code page. Skipped without a usable toolName
// or when the desktop folder cannot be named. Failures are ignored.
void RegisterLocalTool(const CInstallContext& context, const std::wstring& toolFolder,
                       const ShellFolders& folders = SystemShellFolders());

}  // namespace trellan
