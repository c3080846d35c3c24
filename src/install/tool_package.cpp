#include "install/tool_package.h"

#include <windows.h>
#include <shlwapi.h>

#include "app/install_context.h"
#include "app/server_address.h"
#include "app/system_ops.h"
#include "archive/unzip_to_folder.h"
#include "archive/zip_entry_path.h"
#include "install/client_command_lines.h"
#include "install/unpack_package.h"
#include "support/log.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

// toolName names one folder directly under the base folder. Anything else
// (empty, ".", "..", a path) would make the tree delete work on the base
// folder, which holds the product folder, or somewhere outside it.
bool IsUsableToolName(const std::wstring& toolName) {
  return IsContainedEntryName(toolName) && toolName.find_first_of(L"\\/") == std::wstring::npos &&
         toolName != L".";
}

}  // namespace

std::wstring ToolPackageUrl(const CInstallContext& context) {
  return ServerBaseUrl() + kToolPackageFolderPath + context.ProductKey() + L".zip";
}

std::wstring ToolPackageDownloadPath(const CInstallContext& context) {
  return context.GetTempFolder() + context.ProductKey() + L".zip";
}

ToolPackageResult SetupToolPackage(const CInstallContext& context, UniqueFile checkedArchive) {
  ToolPackageResult result;
  result.toolFolder = context.GetProductFolder() + kToolListFolderName;
  if (context.IsLocalTool(context.ProductKey())) {
    result.toolIsLocal = true;
    result.toolFolder = context.GetBaseFolder();
  }

  (void)CreateFolderTree(result.toolFolder);  // false when it exists already
  const std::wstring archive = ToolPackageDownloadPath(context);
  result.unpacked = UnpackPackage(std::move(checkedArchive), archive, result.toolFolder);
  if (::PathFileExistsW(archive.c_str())) (void)::DeleteFileW(archive.c_str());  // nothing retries with it

  const std::wstring toolName = context.GetToolName();
  const std::wstring unpackedFolder = result.toolFolder + context.ProductKey();
  const DWORD unpackedAttributes = ::GetFileAttributesW(unpackedFolder.c_str());
  // Without the folder named after the product key the package brought no
  // tool to put in place: the installed one stays.
  const bool replacement = unpackedAttributes != INVALID_FILE_ATTRIBUTES &&
                           (unpackedAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(unpackedAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (result.unpacked && result.toolIsLocal && IsUsableToolName(toolName) && replacement) {
    // A folder that cannot be deleted completely makes the rename fail; the
    // package then keeps the product key as its folder name.
    (void)DeleteFolderTree(result.toolFolder + toolName);
    (void)ShellRename(unpackedFolder, result.toolFolder + toolName, FOF_NOCONFIRMATION);
  }
  return result;
}

void RegisterLocalTool(const CInstallContext& context, const std::wstring& toolFolder, const ShellFolders& folders) {
  const std::wstring toolName = context.GetToolName();
  if (!IsUsableToolName(toolName) || folders.userDesktop.empty()) return;

  const std::wstring productFolder = context.GetProductFolder();
  const std::wstring toolProgram = toolFolder + toolName + L"\\" + context.GetToolExeName();
  const std::wstring link = folders.userDesktop + L"\\" + toolName + L".lnk";
  // The link starts the client, which fetches the tool, and shows the tool's icon.
  (void)CreateShortcut(ClientProgramPath(productFolder), link,
                       ClientCommandLine(ClientCommand::kDownload, context.GetGameId(), context.GetToolId()),
                       toolProgram);

  CLog record;
  record.m_bTimeStamp = false;
  record.m_bDate = false;
  record.m_bConsole = false;
  record.m_bDebugOutput = false;
  record.m_bFlush = false;
  if (record.Open(productFolder + kShortcutRecordFileName, AnsiCodePage())) {
    record.m_bEnabled = TRUE;
    (void)record.Write(L"%s", (link + L"|" + toolProgram).c_str());  // the line is data, never a format
  }
  record.Close();
}

}  // namespace trellan
