#pragma once
// The progress page (template 133), the last page of the wizard: a view of
// the install. Creating its window starts the first download; from then on
// the install is driven by the download scheduler's notifications, by the
// package step worker's reports and by messages the page posts to itself:
//
//   core package download (stage 1; skipped over an existing install)
//     -> WM_CORE_PACKAGE_READY: package step (worker), client check, shortcuts
//   tool package download (stage 2)
//     -> WM_TOOL_PACKAGE_READY: package step (worker) (or WM_TOOL_PACKAGE_MISSING on 404)
//   -> WM_INSTALL_FINISHED to the frame, which offers Finish.
//
// A package step puts every file of its package in place or none
// (commit/package_transaction.h); it runs on CPackageStepWorker's thread and
// the bar follows the bytes staged (install/install_bar.h shares the bar out
// by package sizes). Finish is offered only when both steps
// succeeded (a tool package the server does not have is no failure).
//
// A copy with the publisher's package key (app/package_key.h) installs only
// from the signed release manifest fetched at startup (app/signed_release.h):
// without one that counts it fetches nothing and shows the signature
// failure. Each package download is bound to its line: the scheduler
// refuses another size, hashes the bytes as they arrive and hands the file
// over open when the SHA-256 matches (net/expected_download.h), and the step
// unpacks through that handle; a package that does not match fails the stage
// with the signature failure, nothing kept and nothing unpacked. A package
// the manifest does not list is never fetched: a missing tool package, a
// failed core download. Without a key nothing is checked.
//
// Only a copy with the key keeps a failed or stopped package download (the
// partial file and its record, net/partial_download.h) for the next run,
// which asks for the rest; its first report starts the bar and the size line
// from the bytes already held. A checked package, passed or refused, leaves
// no record behind, and a finished install no partial.
//
// A failure shows its own text (install/failure_text.h), the details and
// where the install log is, and a "重试" button: a failed download starts
// again (resuming where a kept partial allows), a failed package step runs
// again from the downloaded package (a damaged one is fetched again). The
// frame makes Close its default button.
//
// Threads: OnDownloadNotify runs on the download worker with the scheduler's
// lock held. It only sets control texts, visibility and the bar position
// (each waits until the user-interface thread has handled it) and posts
// messages. The package step worker only posts. The page takes the
// scheduler's lock only when it registers, before its first download, and
// when it leaves, through calls that keep serving the worker's sent messages
// while they wait.
//
// Leaving: when the frame destroys the page (OnPageDestroying), a running
// package step is cancelled and awaited (it rolls back: the product stays as
// it was), a running download is stopped (its partial file is deleted), the
// download worker is awaited for a bounded time and the page leaves the
// observer list, so it is never notified once its window is gone. The
// destructor does the same for a page whose window was not destroyed by a frame.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/install_context.h"
#include "app/run_mode.h"
#include "commit/install_failure.h"
#include "install/failure_text.h"
#include "install/install_bar.h"
#include "install/package_step_worker.h"
#include "install/shell_ops.h"
#include "net/down_schedule.h"
#include "net/expected_download.h"
#include "support/release_manifest.h"
#include "res/resource.h"
#include "ui/window.h"
#include "wizard/new_wiz_page.h"

namespace trellan {

// Posted by the page's observer (worker thread) to the page itself; wParam and lParam 0.
inline constexpr UINT WM_CORE_PACKAGE_READY = WM_USER + 1000;    // the core package file is complete
inline constexpr UINT WM_TOOL_PACKAGE_READY = WM_USER + 1001;    // the tool package file is complete
inline constexpr UINT WM_TOOL_PACKAGE_MISSING = WM_USER + 1002;  // the tool package answered 404
// The current stage's download failed (posted by the observer): wParam one
// of kDownloadFailed..., lParam the announced size. (WM_USER + 1004 and
// 1005 are the package step worker's.)
inline constexpr UINT WM_PACKAGE_DOWNLOAD_FAILED = WM_USER + 1006;
inline constexpr WPARAM kDownloadFailedNetwork = 0;
inline constexpr WPARAM kDownloadFailedDiskFull = 1;          // the volume has no room
inline constexpr WPARAM kDownloadFailedSecureConnection = 2;  // the server's TLS was refused
inline constexpr WPARAM kDownloadFailedProxyLogin = 3;        // the proxy asks for credentials
inline constexpr WPARAM kDownloadFailedNotAsListed = 4;       // not the size or SHA-256 its manifest line names
// The kind a failure notification's status stands for.
inline WPARAM DownloadFailureKind(int status) {
  if (status == kDownloadStatusDiskFull) return kDownloadFailedDiskFull;
  if (status == kDownloadStatusTlsRefused) return kDownloadFailedSecureConnection;
  if (status == kDownloadStatusProxyLogin) return kDownloadFailedProxyLogin;
  if (status == kDownloadStatusNotAsExpected) return kDownloadFailedNotAsListed;
  return kDownloadFailedNetwork;
}
// Tools that drive the installer post the step messages by number.
static_assert(WM_CORE_PACKAGE_READY == 2024 && WM_TOOL_PACKAGE_READY == 2025 && WM_TOOL_PACKAGE_MISSING == 2026,
              "the step messages keep their numbers");

// Texts of the page.
inline constexpr wchar_t kStatusCoreText[] = L"下载核心组件：KavomiZorvex...";
inline constexpr wchar_t kStatusCoreDoneText[] = L"下载核心组件：KavomiZorvex...100%";
inline constexpr wchar_t kStatusToolPrefix[] = L"下载程序：";
inline constexpr wchar_t kStatusInstallText[] = L"安装程序...";
inline constexpr wchar_t kStatusInstallDoneText[] = L"安装...100%";
inline constexpr wchar_t kStatusDoneText[] = L"安装完成！";
inline constexpr wchar_t kProgressFormatStage1[] = L"(1/2) 大小：%ldK 已下载：%ldK";
inline constexpr wchar_t kProgressFormatStage2[] = L"(2/2) 大小：%ldK 已下载：%ldK";
inline constexpr wchar_t kCancelConfirmText[] = L"确定要取消安装吗？";
inline constexpr wchar_t kReconnectFormat[] = L"网络连接错误，稍后自动重连（第 %d 次重连）";

class CPage3 : public CNewWizPage, public IDownScheduleObserver {
 public:
  enum : UINT { IDD = IDD_PAGE_PROGRESS };
  // How long leaving waits for a stopped download's worker. A stop breaks off
  // receives and reconnect waits at once; only a connect that the system has
  // not yet given up on can take longer, and the page leaves the observer
  // list all the same.
  static constexpr unsigned long kStopWaitMs = 5'000;

  // The page reads what it installs from `context` and downloads with
  // `scheduler`; both must outlive the page. The program's page uses the
  // process-wide ones; tests hand it their own.
  explicit CPage3(const CInstallContext& context = CInstallContext::Instance(),
                  CDownSchedule& scheduler = *CDownSchedule::Instance());
  ~CPage3() override;

  // The shell folders for the client's and a local tool's shortcuts; the
  // system's folders unless a test points them elsewhere. Set before the
  // page's window is created.
  void SetShellFolders(const ShellFolders& folders) { m_shellFolders = folders; }
  // The run mode startup chose: over an existing install the core package is
  // skipped and the client is updated first. Set before the window is created.
  void SetRunMode(RunMode mode) { m_runMode = mode; }
  // The file calls of the package steps; the system's unless a test fails
  // them on purpose. Must outlive the page.
  void SetInstallFileSystem(CInstallFileSystem& files) { m_files = &files; }

  // Closes the frame's navigation to Close and Minimize while the page is shown.
  bool LocksNavigation() override { return true; }
  // Close while the install runs asks "确定要取消安装吗？"; No goes on unharmed.
  bool OnQueryCancel() override;
  // Stops a running download and leaves the scheduler (see above).
  void OnPageDestroying() override;

  // Worker thread, scheduler lock held.
  void OnDownloadNotify(DownScheduleInfo info) override;

 protected:
  void DoDataExchange() override;
  BOOL OnInitDialog() override;
  bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
  // Called as each step (WM_CORE_PACKAGE_READY, WM_TOOL_PACKAGE_READY,
  // WM_TOOL_PACKAGE_MISSING) begins, inside the step's guard; tests make a step fail here.
  virtual void EnterStep(UINT /*step*/) {}

 private:
  void InitProgressUi();
  // Sets the tool line's text; the line grows to as many lines as a long
  // tool name needs, and the lines below it move down by as much.
  void SetToolLine(const std::wstring& text);
  void StartToolDownload();
  // Sets m_bStop and starts a package download into the temporary folder
  // under the URL's own file name. A refused start shows the failure text:
  // the install cannot go on, and the page must not look as if it were
  // downloading. Partial files lie in a folder every user may write, so only
  // a copy that verifies each finished package before it unpacks it keeps a
  // failed or stopped one for the next run.
  // The package comes from `url`'s server or, failing that, its mirrors
  // (app/server_address.h); with a key, one that serves other bytes than the
  // manifest lists is skipped for the next.
  void StartDownload(const std::wstring& url);
  // Shows the failure, logs it and offers the retry. `retryUnpack`: the
  // downloaded package stays and the retry runs its step again; otherwise
  // the retry downloads again.
  void ShowFailure(StepFailure step, const InstallFailure& failure = {}, bool retryUnpack = false);
  void HideFailure();
  void Retry();
  // Moves the bar to `done` of `part` (any thread; see CInstallBar).
  void AdvanceBar(InstallPart part, double done);
  // A package's size as its download announced it.
  void NotePackageSize(InstallPackage package, uint64_t bytes);
  void SetBar(int position);
  LRESULT OnCorePackageReady(WPARAM wParam, LPARAM lParam);
  LRESULT OnToolPackageReady(WPARAM wParam, LPARAM lParam);
  LRESULT OnToolPackageMissing(WPARAM wParam, LPARAM lParam);
  // With a key: the step of the package the scheduler matched against its line.
  void RunCheckedStep();
  // With a key, a step run again from the downloaded package: checked against
  // its line once more (it lay in the shared folder meanwhile), then run.
  void RecheckAndRunStep();
  // The manifest line of `url`; null without a manifest or when it is not listed.
  const ReleaseFile* ListedLine(const std::wstring& url) const;
  // The unpack steps; `checkedArchive` is the package held open after it was
  // checked against its line, or invalid when the copy checks none.
  void RunCoreStep(UniqueFile checkedArchive);
  void RunToolStep(UniqueFile checkedArchive);
  // Starts the package step on the worker; its progress moves the bar through `part`.
  void StartPackageStep(PackageInstallRequest request, InstallPart part);
  LRESULT OnPackageStepProgress(WPARAM part);
  // The download failed: a kDownloadFailed... kind; `announced` bytes.
  LRESULT OnPackageDownloadFailed(WPARAM kind, uint64_t announced);
  LRESULT OnPackageStepDone();
  // "core package" or "tool package", for the log.
  const wchar_t* StageName() const;
  // The current stage's download path and URL.
  std::wstring StagePackagePath() const;
  std::wstring StagePackageUrl() const;
  // The visible steps shared by a completed and a missing tool package.
  void ShowToolUnpackStarted();
  void FinishInstall();
  void LeaveScheduler();
  // Runs one step; whatever escapes it ends the step as a failed one.
  LRESULT RunStep(UINT message, WPARAM wParam, LPARAM lParam) noexcept;
  void FailStep() noexcept;

  const CInstallContext& m_context;
  CDownSchedule& m_scheduler;

  ui::CProgressCtrl m_progress;
  ui::CStatic m_statusCore;
  ui::CStatic m_statusTool;
  ui::CStatic m_statusInstall;
  ui::CStatic m_statusDone;
  ui::CStatic m_statusLine;
  ui::CStatic m_failureDetails;
  ui::CWindow m_retry;
  // The template's layout below the tool line, which a longer tool line pushes down.
  int m_toolLineHeight = 0;
  int m_installLineTop = 0;
  int m_doneLineTop = 0;

  // Read by the worker without the scheduler's lock; the user-interface
  // thread changes them only before it starts the next download.
  std::atomic<int32_t> m_stage{1};

  bool m_toolIsLocal = false;
  std::wstring m_toolFolder;
  std::wstring m_gameId;
  std::wstring m_toolId;
  std::wstring m_productFolder;
  std::wstring m_toolPackageUrl;
  std::string m_packageKey;  // the publisher's key; empty: nothing is checked
  std::shared_ptr<const ReleaseManifest> m_release;  // with a key: the manifest every download matches
  std::shared_ptr<CExpectedDownload> m_expected;     // the running download's line, with a key

  CInstallFileSystem* m_files = &SystemInstallFileSystem();
  CPackageStepWorker m_worker;
  InstallPart m_stepPart = InstallPart::kCoreUnpack;
  std::mutex m_barMutex;  // guards m_bar: the download worker and the page both move it
  CInstallBar m_bar{false};
  bool m_retryUnpack = false;  // what "重试" does: see ShowFailure
  bool m_running = false;      // a download or step is under way: Close asks first

  ShellFolders m_shellFolders;
  RunMode m_runMode = RunMode::kFreshInstall;
  bool m_registered = false;  // on the scheduler's observer list; user-interface thread only
};

}  // namespace trellan
