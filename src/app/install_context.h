#pragma once
// The one process-wide record of what is being installed and where. Created
// on first access (during startup, before any window exists): creation makes
// the temporary download folder and fetches the local tool list. Used by the
// user-interface thread only after that.
#include <string>
#include <vector>

namespace trellan {

class CInstallContext {
 public:
  // The process-wide instance, created on the first call (which blocks until
  // the local tool list has been fetched). Two first callers cannot create two.
  static CInstallContext& Instance();

  // A context with every field empty and nothing fetched; Instance() builds
  // its one object this way and then prepares it. Tests use it directly.
  CInstallContext() = default;

  // Makes tempFolder (common application data + "\boxtemp\", a real folder
  // even when a link was planted there: PrepareDownloadFolder) and fetches the
  // local tool list into localToolKeys.
  void Prepare();

  // Written directly by startup.
  std::wstring gameId;
  std::wstring toolId;
  std::wstring toolName;
  std::wstring corePackageUrl;
  // Keys (gameId + "_" + toolId) of the local tool list, in file order.
  std::vector<std::wstring> localToolKeys;

  void SetToolExeName(const std::wstring& name) { toolExeName_ = name; }
  // Prepare() sets the temporary folder; tests point it at a scratch folder.
  void SetTempFolder(const std::wstring& folder) { tempFolder_ = folder; }
  void SetBannerText(const std::wstring& text) { bannerText_ = text; }

  // Sets baseFolder (a backslash appended unless the text ends with one) and
  // productFolder = baseFolder + "Zorvex\". An empty text keeps the previous
  // folders: the folder page calls this while its edit box may be empty.
  void SetBaseFolder(const std::wstring& folder);

  // The product key: gameId + "_" + toolId.
  std::wstring ProductKey() const { return gameId + L"_" + toolId; }

  std::wstring GetGameId() const { return gameId; }
  std::wstring GetToolId() const { return toolId; }
  std::wstring GetToolName() const { return toolName; }
  std::wstring GetToolExeName() const { return toolExeName_; }
  std::wstring GetCorePackageUrl() const { return corePackageUrl; }
  std::wstring GetBaseFolder() const { return baseFolder_; }
  std::wstring GetProductFolder() const { return productFolder_; }
  std::wstring GetTempFolder() const { return tempFolder_; }
  std::wstring GetBannerText() const { return bannerText_; }

  // Whether `key` is on the local tool list (whole and case-sensitive).
  bool IsLocalTool(const std::wstring& key) const;

 private:
  std::wstring toolExeName_;
  std::wstring baseFolder_;
  std::wstring productFolder_;
  std::wstring tempFolder_;
  std::wstring bannerText_;
};

// The folder under the base folder that holds the client program.
inline constexpr wchar_t kProductSubfolder[] = L"Zorvex\\";

}  // namespace trellan
