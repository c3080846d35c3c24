#include "app/fennowright_app.h"

#include <windows.h>
#include <commctrl.h>

#include "app/file_version_info.h"
#include "app/install_context.h"
#include "app/server_address.h"
#include "app/split_str.h"
#include "app/system_ops.h"
#include "app/wizard_run.h"
#include "support/system_library.h"

namespace trellan {

bool ParseStamp(const std::wstring& stamp, StampFields& out) {
  std::vector<std::wstring> fields;
  CSplitStr splitter;
  splitter.Split(stamp, L"_", fields);
  if (fields.size() < kStampMinFields) return false;

  out.gameId = fields[0];
  out.toolId = fields[1];
  out.toolName = fields[3];  // field 2, the game's name, is not used
  out.toolExeName.clear();
  // The executable's own name may contain "_": fields 4 and after are joined
  // again. Stamps of nine fields or more carry no usable name.
  if (fields.size() <= 8) {
    for (size_t i = 4; i < fields.size(); ++i) out.toolExeName += (i > 4 ? L"_" : L"") + fields[i];
  }
  return true;
}

std::wstring BaseFolderFromInstallPath(const std::wstring& installPath) {
  const size_t last = installPath.find_last_of(L'\\');
  if (last == std::wstring::npos) return {};
  const std::wstring parent = installPath.substr(0, last);
  const size_t previous = parent.find_last_of(L'\\');
  if (previous == std::wstring::npos) return {};
  return parent.substr(0, previous + 1);
}

RunMode ChooseRunMode() {
  CInstallContext& context = CInstallContext::Instance();
  // The default folder first: a registered path too short to hold a base
  // folder (such as 'C:\') then keeps it instead of leaving no folder at all.
  context.SetBaseFolder(GetSpecialFolder(kCsidlProgramFiles) + L"\\kavomi\\");
  std::wstring installPath;
  if (ReadInstallPath(installPath)) {
    context.SetBaseFolder(BaseFolderFromInstallPath(installPath));
    context.SetBannerText(kBannerInstalling);
    return RunMode::kOverExisting;
  }
  context.SetBannerText(kBannerChooseFolder);
  return RunMode::kFreshInstall;
}

BOOL CFennowrightApp::InitInstance() {
  // comctl32 is no KnownDLL: it comes from the system folder, as the version 6
  // that the manifest's dependency selects from the side-by-side store.
  using InitCommonControlsExFn = BOOL WINAPI(const INITCOMMONCONTROLSEX*);
  INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
  if (auto* init = SystemFunction<InitCommonControlsExFn>(L"comctl32.dll", "InitCommonControlsEx"))
    (void)init(&controls);  // the dialogs show what they can without it
  ui::CWinApp::InitInstance();
  SetRegistryKey(L"应用程序向导生成的本地应用程序");

  std::wstring ownPath(65536, L'\0');
  ownPath.resize(::GetModuleFileNameW(nullptr, ownPath.data(), static_cast<DWORD>(ownPath.size())));

  CFileVersionInfo versionInfo;
  if (versionInfo.Create(ownPath) == S_OK) {
    StampFields stamp;
    if (!ParseStamp(versionInfo.GetComments(), stamp)) {
      // Nothing has been created or downloaded yet: the context does not exist.
      ::MessageBoxW(nullptr, kStampRefusedText, kStampRefusedCaption, MB_OK | MB_ICONERROR);
      return FALSE;
    }
    CInstallContext& context = CInstallContext::Instance();
    context.gameId = stamp.gameId;
    context.toolId = stamp.toolId;
    context.toolName = stamp.toolName;
    context.SetToolExeName(stamp.toolExeName);
    context.corePackageUrl = ServerBaseUrl() + kCorePackagePath;
  }
  // Without a readable version resource the wizard still runs, with empty
  // product identifiers and no core package address.

  RunWizard(ChooseRunMode());
  return FALSE;
}

}  // namespace trellan
