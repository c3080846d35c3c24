#pragma once
// Installs the downloaded tool package of the product: as a plug-in into the
// client's "ToolList\" folder or, for a product on the local tool list, as a
// stand-alone tool folder under the base folder with its own desktop shortcut
// and a line in "CreateLink.log". User-interface thread.
#include <string>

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
  bool unpacked = false;     // the package could be opened (UnzipToFolder's result)
};

// Unpacks the downloaded tool package and deletes the download. For a local
// tool whose package could be opened and produced the folder named after the
// product key, the old folder baseFolder + toolName is deleted and that folder
// is renamed to it (without it the old tool stays); without a usable toolName (empty, or not a plain folder name) both are
// skipped, since they would work on the base folder itself. The outcome does
// not stop the install. `checkedArchive`, when valid, is the downloaded
// package already open with its signature checked: it is unpacked through
// that handle, not reopened.
ToolPackageResult SetupToolPackage(const CInstallContext& context, UniqueFile checkedArchive = {});

// For a local tool (also when its package could not be opened): a desktop
// shortcut toolName + ".lnk" that starts the client with
// "-download gameId toolId" and shows the tool's icon, and the line
// link path + "|" + tool executable path appended to productFolder +
// "CreateLink.log" in the ANSI code page. Skipped without a usable toolName
// or when the desktop folder cannot be named. Failures are ignored.
void RegisterLocalTool(const CInstallContext& context, const std::wstring& toolFolder,
                       const ShellFolders& folders = SystemShellFolders());

}  // namespace trellan
