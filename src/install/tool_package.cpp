#include "install/tool_package.h"

#include <windows.h>
#include <shlwapi.h>

#include <atomic>

#include "app/install_context.h"
#include "app/server_address.h"
#include "app/system_ops.h"
#include "archive/zip_entry_path.h"
#include "install/client_command_lines.h"
#include "install/core_package.h"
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

bool ToolIsLocal(const CInstallContext& context) { return context.IsLocalTool(context.ProductKey()); }

std::wstring ToolDestination(const CInstallContext& context) {
  return ToolIsLocal(context) ? context.GetBaseFolder() : context.GetProductFolder() + kToolListFolderName;
}

PackageInstallRequest ToolPackageRequest(const CInstallContext& context, UniqueFile checkedArchive) {
  PackageInstallRequest request;
  request.name = L"tool";
  request.archivePath = ToolPackageDownloadPath(context);
  request.checkedArchive = std::move(checkedArchive);
  request.destination = ToolDestination(context);
  request.workFolder = context.GetInstallWorkFolder();
  // Without a usable name the key's folder stays as it is: a move would
  // work on the base folder itself, which holds the product folder.
  if (ToolIsLocal(context) && IsUsableToolName(context.GetToolName())) {
    request.moveFrom = context.ProductKey();
    request.moveTo = context.GetToolName();
  }
  return request;
}

ToolPackageResult SetupToolPackage(const CInstallContext& context, UniqueFile checkedArchive,
                                   CInstallFileSystem& files) {
  ToolPackageResult result;
  result.toolIsLocal = ToolIsLocal(context);
  result.toolFolder = ToolDestination(context);
  PackageInstallRequest request = ToolPackageRequest(context, std::move(checkedArchive));
  const std::wstring archive = request.archivePath;
  const std::atomic<bool> never{false};
  result.failure = InstallPackageFiles(std::move(request), files, never).failure;
  result.unpacked = !result.failure.failed();
  DiscardPackageAfterStep(archive, result.failure);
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
