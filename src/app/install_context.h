#pragma once
// The one process-wide record of what is being installed and where. Created
// on first access (during startup, before any window exists): creation makes
// the temporary download folder and fetches the local tool list. Used by the
// user-interface thread only after that.
#include <string>
#include <vector>

namespace trellan {

// The folder under the base folder that holds the client program.
inline constexpr wchar_t kProductSubfolder[] = L"Zorvex\\";
// The folder under the base folder where packages are staged before they are
// put in place, with the journal of a commit under way.
inline constexpr wchar_t kInstallWorkSubfolder[] = L"Zorvex.setup\\";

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
  // local tool list into m_localToolKeys.
  void Prepare();

  // Written directly by startup.
  std::wstring m_gameId;
  std::wstring m_toolId;
  std::wstring m_toolName;
  std::wstring m_corePackageUrl;
  // Keys (m_gameId + "_" + m_toolId) of the local tool list, in file order.
  std::vector<std::wstring> m_localToolKeys;
  // Why the local tool list counted as no list (see FetchLocalToolList);
  // empty when it was read.
  std::wstring m_toolListProblem;

  void SetToolExeName(const std::wstring& name) { m_toolExeName = name; }
  // Prepare() sets the temporary folder; tests point it at a scratch folder.
  void SetTempFolder(const std::wstring& folder) { m_tempFolder = folder; }
  void SetBannerText(const std::wstring& text) { m_bannerText = text; }

  // Sets baseFolder (a backslash appended unless the text ends with one) and
  // productFolder = baseFolder + "Zorvex\". An empty text keeps the previous
  // folders: the folder page calls this while its edit box may be empty.
  void SetBaseFolder(const std::wstring& folder);

  // The product key: m_gameId + "_" + m_toolId.
  std::wstring ProductKey() const { return m_gameId + L"_" + m_toolId; }

  std::wstring GetGameId() const { return m_gameId; }
  std::wstring GetToolId() const { return m_toolId; }
  std::wstring GetToolName() const { return m_toolName; }
  std::wstring GetToolExeName() const { return m_toolExeName; }
  std::wstring GetCorePackageUrl() const { return m_corePackageUrl; }
  std::wstring GetBaseFolder() const { return m_baseFolder; }
  std::wstring GetProductFolder() const { return m_productFolder; }
  // Where packages are staged and the install journal lies: beside the
  // product folder, on its volume, under the base folder.
  std::wstring GetInstallWorkFolder() const {
    return m_baseFolder.empty() ? std::wstring() : m_baseFolder + kInstallWorkSubfolder;
  }
  std::wstring GetTempFolder() const { return m_tempFolder; }
  std::wstring GetBannerText() const { return m_bannerText; }

  // Whether `key` is on the local tool list (whole and case-sensitive).
  bool IsLocalTool(const std::wstring& key) const;

 private:
  std::wstring m_toolExeName;
  std::wstring m_baseFolder;
  std::wstring m_productFolder;
  std::wstring m_tempFolder;
  std::wstring m_bannerText;
};

}  // namespace trellan
