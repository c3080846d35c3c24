#pragma once
// The installer's application object: reads the product stamp of its own
// executable, fills the install context, chooses the run mode and runs the
// wizard. The process ends when InitInstance returns.
#include <string>
#include <vector>

#include "app/run_mode.h"
#include "ui/win_app.h"

namespace trellan {

inline constexpr wchar_t kStampRefusedText[] = L"下载文件已被修改，不能正常运行";
inline constexpr wchar_t kStampRefusedCaption[] = L"错误";
inline constexpr wchar_t kBannerChooseFolder[] = L"选择按装目录";
inline constexpr wchar_t kBannerInstalling[] = L"正在安装";
inline constexpr size_t kStampMinFields = 5;

class CFennowrightApp : public ui::CWinApp {
 public:
  BOOL InitInstance() override;
};

// What a stamp gives the install context.
struct StampFields {
  std::wstring gameId;
  std::wstring toolId;
  std::wstring toolName;
  std::wstring toolExeName;  // empty for stamps of nine fields or more
};

// Splits a stamp at "_". False when it has fewer than five fields.
bool ParseStamp(const std::wstring& stamp, StampFields& out);

// The base folder of an install over an existing one: the registered path cut
// before its last backslash, then after its new last backslash
// ('D:\Games\kavomi\Zorvex\' gives 'D:\Games\kavomi\'). Empty when the path
// has fewer than two backslashes.
std::wstring BaseFolderFromInstallPath(const std::wstring& installPath);

// Decides the run mode from the registry and sets the folders and banner text:
// over an existing install when the registered path exists and its product
// folder holds the client program; a fresh install otherwise, into the
// registered base folder when there is one.
RunMode ChooseRunMode();

}  // namespace trellan
