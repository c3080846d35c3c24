#pragma once
// The one process-wide record of what is being installed and where. Created
// on first access (during startup, before any window exists): creation makes
// the temporary download folder. Startup then starts the local tool list
// fetch in the background; the wizard settles it before the install starts.
// Used by the user-interface thread only.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/tool_list_fetch.h"

namespace trellan {

// The folder under the base folder that holds the client program.
inline constexpr wchar_t kProductSubfolder[] = L"Zorvex\\";
// The folder under the base folder where packages are staged before they are
// put in place, with the journal of a commit under way.
inline constexpr wchar_t kInstallWorkSubfolder[] = L"Zorvex.setup\\";

class CInstallContext {
 public:
  // The process-wide instance, created on the first call with its temporary
  // folder made (no tool list yet). Two first callers cannot create two.
  static CInstallContext& Instance();

  // A context with every field empty and nothing fetched; Instance() builds
  // its one object this way and then prepares it. Tests use it directly.
  CInstallContext() = default;

  // Makes tempFolder (common application data + "\boxtemp\", a real folder
  // even when a link was planted there: PrepareDownloadFolder).
  void MakeTempFolder();
  // MakeTempFolder, then fetches the local tool list into m_localToolKeys in place.
  void Prepare();

  // Starts the local tool list fetch in the background (FetchLocalToolList,
  // bounded by kToolListFetchMilliseconds and a little for reading it); when
  // no thread can be made, fetches in place.
  void StartToolListFetch();
  // Whether the list is settled: no background fetch was started, or it has
  // ended (or passed its bound) within `waitMs`. The first time it is, its
  // keys and problem are moved into m_localToolKeys and m_toolListProblem;
  // what arrives after the bound is discarded.
  [[nodiscard]] bool ToolListSettled(DWORD waitMs = 0);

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
  // A copy with the publisher's package key: the signed release manifest
  // fetched with the list (FetchToolListAndRelease), null when none counts,
  // and why. Every later download must match its line.
  std::shared_ptr<const ReleaseManifest> m_release;
  std::wstring m_releaseProblem;
  // Takes what a fetch of the list and the manifest came to.
  void TakeToolListResult(ToolListResult result);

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
  CToolListFetch m_toolListFetch;
  bool m_toolListSettled = true;
  std::wstring m_toolExeName;
  std::wstring m_baseFolder;
  std::wstring m_productFolder;
  std::wstring m_tempFolder;
  std::wstring m_bannerText;
};

}  // namespace trellan
