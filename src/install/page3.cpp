#include "install/page3.h"

#include <commctrl.h>

#include <cwchar>
#include <vector>

#include "app/install_context.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "app/signed_release.h"
#include "app/system_ops.h"
#include "install/client_command_lines.h"
#include "install/core_package.h"
#include "install/install_exit_code.h"
#include "install/tool_package.h"
#include "net/partial_download.h"
#include "res/resource.h"
#include "support/checked_download.h"
#include "support/install_log.h"
#include "ui/text_fit.h"
#include "wizard/master_dlg.h"
#include "wizard/wizard_messages.h"

namespace trellan {
namespace {

constexpr COLORREF kBarBackground = RGB(0, 255, 170);

std::wstring ToolStatusText(const std::wstring& toolName) { return kStatusToolPrefix + toolName + L"..."; }

}  // namespace

CPage3::CPage3(const CInstallContext& context, CDownSchedule& scheduler)
    : CNewWizPage(IDD), m_context(context), m_scheduler(scheduler), m_shellFolders(SystemShellFolders()) {}

CPage3::~CPage3() { LeaveScheduler(); }

void CPage3::DoDataExchange() {
  ui::DDX_Control(*this, IDC_INSTALL_PROGRESS, m_progress);
  ui::DDX_Control(*this, IDC_STATUS_CORE, m_statusCore);
  ui::DDX_Control(*this, IDC_STATUS_TOOL, m_statusTool);
  ui::DDX_Control(*this, IDC_STATUS_INSTALL, m_statusInstall);
  ui::DDX_Control(*this, IDC_STATUS_DONE, m_statusDone);
  ui::DDX_Control(*this, IDC_STATUS_LINE, m_statusLine);
  ui::DDX_Control(*this, IDC_FAILURE_DETAILS, m_failureDetails);
  m_retry.Attach(GetDlgItem(IDC_RETRY));
}

BOOL CPage3::OnInitDialog() {
  CNewWizPage::OnInitDialog();
  m_scheduler.AddObserver(this);
  m_registered = true;
  m_stage = 1;
  {
    const std::lock_guard lock(m_barMutex);
    m_bar = CInstallBar(m_runMode != RunMode::kFreshInstall);
  }
  InitProgressUi();

  m_running = true;
  m_gameId = m_context.GetGameId();
  m_toolId = m_context.GetToolId();
  m_packageKey = PackagePublicKey();
  m_release = m_context.m_release;
  if (!m_packageKey.empty() && !m_release) {
    // Nothing trustworthy to install from: no file is fetched at all.
    InstallLog().Line(L"Release manifest: none that counts (%s); nothing is installed",
                      m_context.m_releaseProblem.c_str());
    ShowFailure(StepFailure::kSignature);
    return TRUE;
  }
  if (!m_packageKey.empty()) {
    // The manifest names both sizes before the first byte: the bar is shared out from the start.
    const ReleaseFile* core = ListedLine(m_context.GetCorePackageUrl());
    if (core && m_runMode == RunMode::kFreshInstall) NotePackageSize(InstallPackage::kCore, core->size);
    if (const ReleaseFile* tool = ListedLine(ToolPackageUrl(m_context))) NotePackageSize(InstallPackage::kTool, tool->size);
  }
  if (m_runMode == RunMode::kFreshInstall) {
    StartDownload(m_context.GetCorePackageUrl());
  } else {
    m_productFolder = m_context.GetProductFolder();
    // Not reported: the tool package is installed whether the client started or not.
    (void)ShellOpen(ClientProgramPath(m_productFolder),
                    ClientCommandLine(ClientCommand::kUpdateConfig, m_gameId, m_toolId), SW_SHOW);
    StartToolDownload();
  }
  return TRUE;
}

void CPage3::InitProgressUi() {
  m_progress.SetBkColor(kBarBackground);
  m_progress.SetRange(kBarMinimum, kBarMaximum);
  m_progress.SetStep(1);
  m_progress.SetPos(kBarMinimum);
  m_progress.ShowWindow(SW_SHOW);
  m_statusCore.SetWindowText(kStatusCoreText);
  const RECT toolLine = ui::RectInParent(m_statusTool.GetSafeHwnd());
  m_toolLineHeight = toolLine.bottom - toolLine.top;
  m_installLineTop = ui::RectInParent(m_statusInstall.GetSafeHwnd()).top;
  m_doneLineTop = ui::RectInParent(m_statusDone.GetSafeHwnd()).top;
  SetToolLine(ToolStatusText(m_context.GetToolName()));
  m_statusTool.EnableWindow(false);
  m_statusInstall.EnableWindow(false);
}

void CPage3::SetToolLine(const std::wstring& text) {
  m_statusTool.SetWindowText(text);
  const int height = ui::FitStaticHeightToText(m_statusTool.GetSafeHwnd(), m_toolLineHeight);
  if (height <= 0) return;  // not measured: the template's layout stays
  const int grown = height - m_toolLineHeight;
  // A line that did not move is only a little out of place; nothing to report.
  (void)ui::MoveToTop(m_statusInstall.GetSafeHwnd(), m_installLineTop + grown);
  (void)ui::MoveToTop(m_statusDone.GetSafeHwnd(), m_doneLineTop + grown);
}

void CPage3::SetBar(int position) { m_progress.SetPos(position); }

void CPage3::AdvanceBar(InstallPart part, double done) {
  int position = kBarMinimum;
  {
    const std::lock_guard lock(m_barMutex);
    position = m_bar.Advance(part, done);
  }
  SetBar(position);  // outside the lock: it waits for the user-interface thread
}

void CPage3::NotePackageSize(InstallPackage package, uint64_t bytes) {
  const std::lock_guard lock(m_barMutex);
  m_bar.SetPackageSize(package, bytes);
}

void CPage3::ShowFailure(StepFailure step, const InstallFailure& failure, bool retryUnpack) {
  InstallLog().Line(L"Install stopped in the %s step: %s", StageName(),
                    step == StepFailure::kNetwork     ? L"download failed"
                    : step == StepFailure::kSecureConnection ? L"download failed, TLS refused"
                    : step == StepFailure::kProxyLogin       ? L"download failed, the proxy asks for a login"
                    : step == StepFailure::kSignature ? L"signature refused"
                                                      : FailureLogText(failure).c_str());
  m_retryUnpack = retryUnpack;
  m_running = false;
  m_statusLine.SetWindowText(FailureHeadline(step, failure));
  m_statusLine.ShowWindow(SW_SHOW);
  m_failureDetails.SetWindowText(FailureDetails(step, failure, InstallLog().Path()));
  m_failureDetails.ShowWindow(SW_SHOW);
  if (failure.kind != InstallFailureKind::kCancelled) m_retry.ShowWindow(SW_SHOW);
  // Lost: Close stays, only not the default, and the wizard ends as cancelled.
  (void)::PostMessageW(GetParent(), WM_INSTALL_FAILED,
                       static_cast<WPARAM>(ExitCodeValue(ExitCodeOfFailure(step, failure))), 0);
}

void CPage3::HideFailure() {
  m_statusLine.ShowWindow(SW_HIDE);
  m_failureDetails.ShowWindow(SW_HIDE);
  m_retry.ShowWindow(SW_HIDE);
}

const wchar_t* CPage3::StageName() const { return m_stage == 1 ? L"core package" : L"tool package"; }

std::wstring CPage3::StagePackagePath() const {
  return m_stage == 1 ? m_context.GetTempFolder() + kCorePackageFileName : ToolPackageDownloadPath(m_context);
}

std::wstring CPage3::StagePackageUrl() const {
  return m_stage == 1 ? m_context.GetCorePackageUrl() : m_toolPackageUrl;
}

void CPage3::Retry() {
  if (m_worker.Running()) return;
  HideFailure();
  m_running = true;
  InstallLog().Line(L"Retry of the %s step", StageName());
  if (!m_retryUnpack || (!m_packageKey.empty() && !m_release)) {
    StartDownload(StagePackageUrl());
  } else if (!m_packageKey.empty()) {
    RecheckAndRunStep();  // the package is checked again before its step
  } else if (m_stage == 1) {
    RunCoreStep({});
  } else {
    RunToolStep({});
  }
}

const ReleaseFile* CPage3::ListedLine(const std::wstring& url) const {
  return m_release ? m_release->Find(ReleasePathOfUrl(url, ServerBaseUrl())) : nullptr;
}

void CPage3::StartDownload(const std::wstring& url) {
  m_scheduler.m_bStop = true;
  m_expected.reset();
  // Every server has the file at the same path, so under the same name.
  std::vector<std::wstring> urls = MirrorUrls(url);
  if (m_packageKey.empty()) {
    if (!m_scheduler.Start(std::move(urls), m_context.GetTempFolder(), L"")) ShowFailure(StepFailure::kNetwork);
    return;
  }
  if (!m_release) {
    ShowFailure(StepFailure::kSignature);  // a retry after no manifest counted
    return;
  }
  const ReleaseFile* line = ListedLine(url);
  if (!line) {
    // Never fetched: a path the manifest does not list is as absent as a 404.
    InstallLog().Line(L"Download %s: not listed in the release manifest, not fetched", url.c_str());
    if (m_stage == 2) (void)::PostMessageW(m_hWnd, WM_TOOL_PACKAGE_MISSING, 0, 0);  // lost: the install stays unfinished
    else ShowFailure(StepFailure::kNetwork);
    return;
  }
  // Only a copy that checks each finished package keeps a partial (see
  // StartDownload's contract). A mirror that serves other bytes is skipped
  // for the next: with the key a mirror needs no trust of its own.
  m_expected = std::make_shared<CExpectedDownload>(line->size, line->sha256);
  if (!m_scheduler.Start(std::move(urls), m_context.GetTempFolder(), L"", PartialDownload::kKeep, m_expected))
    ShowFailure(StepFailure::kNetwork);
}

void CPage3::StartToolDownload() {
  AdvanceBar(InstallPart::kToolDownload, 0);
  // Over an existing install no core package was fetched: its line goes
  // rather than claim a download that did not run.
  if (m_runMode == RunMode::kFreshInstall) m_statusCore.SetWindowText(kStatusCoreDoneText);
  else m_statusCore.ShowWindow(SW_HIDE);
  m_stage = 2;
  m_toolPackageUrl = ToolPackageUrl(m_context);
  StartDownload(m_toolPackageUrl);
  SetToolLine(ToolStatusText(m_context.GetToolName()));
  m_statusTool.EnableWindow(true);
}

void CPage3::OnDownloadNotify(DownScheduleInfo info) {
  const HWND page = m_hWnd;
  if (!page || !::IsWindow(page)) return;
  const int stage = m_stage;

  if (info.percent < 0) {
    // With m_bStop set this is no failure but a download being stopped: the
    // page is going away (or the program is ending). Nothing is shown and
    // nothing follows.
    if (m_scheduler.m_bStop) return;
    if (stage == 2 && info.status == 404) {
      m_statusLine.ShowWindow(SW_HIDE);  // before the post, as below
      // A lost post leaves the install unfinished, as a failure would.
      (void)::PostMessageW(page, WM_TOOL_PACKAGE_MISSING, 0, 0);
      return;
    }
    (void)::PostMessageW(page, WM_PACKAGE_DOWNLOAD_FAILED, DownloadFailureKind(info.status),
                         static_cast<LPARAM>(info.total));  // lost: the install stays unfinished
    return;
  }

  if (info.percent == 100) {
    // The line is hidden before the post: hidden after it, the hide could
    // reach the page after the step the post starts, and so hide that step's
    // failure text (a core package without the client program).
    m_statusLine.ShowWindow(SW_HIDE);
    NotePackageSize(stage == 1 ? InstallPackage::kCore : InstallPackage::kTool, info.total);
    AdvanceBar(stage == 1 ? InstallPart::kCoreDownload : InstallPart::kToolDownload, 1.0);
    (void)::PostMessageW(page, stage == 1 ? WM_CORE_PACKAGE_READY : WM_TOOL_PACKAGE_READY, 0, 0);  // lost: as above
    return;
  }

  if (info.status >= kDownloadStatusReconnectBase) {
    wchar_t notice[256] = {};
    (void)std::swprintf(notice, 256, kReconnectFormat, info.status - (kDownloadStatusReconnectBase - 1));  // fits
    m_statusLine.SetWindowText(notice);
    m_statusLine.ShowWindow(SW_SHOW);
    return;
  }

  wchar_t progress[1024] = {};
  (void)std::swprintf(progress, 1024, stage == 1 ? kProgressFormatStage1 : kProgressFormatStage2,  // fits
                      static_cast<long>(info.total / 1024), static_cast<long>(info.downloaded / 1024));
  m_statusLine.SetWindowText(progress);
  m_statusLine.ShowWindow(SW_SHOW);
  if (info.total != 0) {
    NotePackageSize(stage == 1 ? InstallPackage::kCore : InstallPackage::kTool, info.total);
    AdvanceBar(stage == 1 ? InstallPart::kCoreDownload : InstallPart::kToolDownload,
               static_cast<double>(info.downloaded) / info.total);
  }
}

LRESULT CPage3::OnCorePackageReady(WPARAM, LPARAM) {
  if (!m_packageKey.empty()) {
    RunCheckedStep();
    return 0;
  }
  RunCoreStep({});
  return 0;
}

void CPage3::RunCheckedStep() {
  // The scheduler matched the bytes against their line as they arrived and
  // hands the file over still open: it is unpacked through that handle.
  UniqueFile matched = m_expected ? m_expected->Take() : UniqueFile();
  m_expected.reset();
  if (!matched) {
    (void)::DeleteFileW(StagePackagePath().c_str());  // nothing of it is used
    ShowFailure(StepFailure::kSignature);
    return;
  }
  if (m_stage == 1) RunCoreStep(std::move(matched));
  else RunToolStep(std::move(matched));
}

void CPage3::RecheckAndRunStep() {
  const std::wstring package = StagePackagePath();
  const ReleaseFile* line = ListedLine(StagePackageUrl());
  std::wstring why = L"not listed in the release manifest";
  UniqueFile checked = line ? OpenListedDownload(package, *line, &why) : UniqueFile();
  if (!checked) {
    InstallLog().Line(L"Release check %s: %s", package.c_str(), why.c_str());
    (void)::DeleteFileW(package.c_str());  // OpenListedDownload has done so for a failed check
    ShowFailure(StepFailure::kSignature);
    return;
  }
  InstallLog().Line(L"Release check %s: as the release manifest lists", package.c_str());
  if (m_stage == 1) RunCoreStep(std::move(checked));
  else RunToolStep(std::move(checked));
}

void CPage3::RunCoreStep(UniqueFile checkedArchive) {
  m_productFolder = m_context.GetProductFolder();
  AdvanceBar(InstallPart::kCoreUnpack, 0);
  StartPackageStep(CorePackageRequest(m_context, std::move(checkedArchive)), InstallPart::kCoreUnpack);
}

void CPage3::StartPackageStep(PackageInstallRequest request, InstallPart part) {
  m_stepPart = part;
  const std::wstring archive = request.archivePath;
  if (!m_worker.Start(m_hWnd, std::move(request), *m_files))
    ShowFailure(StepFailure::kInstall, InstallFailure(InstallFailureKind::kOther, archive), true);
}

LRESULT CPage3::OnPackageDownloadFailed(WPARAM kind, uint64_t announced) {
  if (kind == kDownloadFailedNotAsListed) {
    ShowFailure(StepFailure::kSignature);  // the scheduler kept nothing of it
    return 0;
  }
  if (kind != kDownloadFailedDiskFull) {
    ShowFailure(kind == kDownloadFailedSecureConnection ? StepFailure::kSecureConnection
                : kind == kDownloadFailedProxyLogin     ? StepFailure::kProxyLogin
                                                        : StepFailure::kNetwork);
    return 0;
  }
  const std::wstring folder = m_context.GetTempFolder();
  InstallFailure failure(InstallFailureKind::kDiskFull, folder);
  failure.drive = folder.substr(0, 2);
  failure.neededBytes = announced;
  (void)m_files->FreeBytes(folder, failure.freeBytes);  // 0 when the system cannot tell
  ShowFailure(StepFailure::kInstall, failure);
  return 0;
}

LRESULT CPage3::OnPackageStepProgress(WPARAM part) {
  if (!m_worker.Running()) return 0;  // a report that arrived after the step's end
  AdvanceBar(m_stepPart, static_cast<double>(part) / kStepProgressScale);
  return 0;
}

LRESULT CPage3::OnPackageStepDone() {
  PackageInstallResult step = m_worker.Finish();
  InstallFailure failure = std::move(step.failure);
  if (!failure.failed() && m_stage == 1) failure = CompleteCoreInstall(m_context, m_shellFolders);
  DiscardPackageAfterStep(StagePackagePath(), failure);
  if (failure.failed()) {
    // A damaged package is fetched again; any other failure keeps it for the retry.
    ShowFailure(StepFailure::kInstall, failure, failure.kind != InstallFailureKind::kDamaged);
    return 0;
  }
  if (m_stage == 1) {
    StartToolDownload();
    return 0;
  }
  m_statusInstall.SetWindowText(kStatusInstallDoneText);
  m_statusDone.ShowWindow(SW_SHOW);
  if (m_toolIsLocal) RegisterLocalTool(m_context, m_toolFolder, m_shellFolders);
  FinishInstall();
  return 0;
}

void CPage3::ShowToolUnpackStarted() {
  SetToolLine(ToolStatusText(m_context.GetToolName()) + L"100%");
  m_statusInstall.SetWindowText(kStatusInstallText);
  m_statusInstall.EnableWindow(true);
  AdvanceBar(InstallPart::kToolUnpack, 0);
}

bool CPage3::OnQueryCancel() {
  if (!m_running) return true;
  const HWND frame = GetParent();
  const std::wstring caption = ui::CWindow(frame).GetWindowText();
  // No is the default: Enter or a stray click must not throw the install away.
  return ::MessageBoxW(frame, kCancelConfirmText, caption.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
         IDYES;
}

void CPage3::FinishInstall() {
  m_running = false;
  InstallLog().Line(L"Install complete");
  // A partial kept by an earlier run is of no use now; over an existing
  // install the core package is never fetched to take its place.
  const std::wstring packages[] = {m_context.GetTempFolder() + kCorePackageFileName, ToolPackageDownloadPath(m_context)};
  for (const std::wstring& package : packages) DiscardPartialDownload(package);
  int position = kBarMaximum;
  {
    const std::lock_guard lock(m_barMutex);
    position = m_bar.Complete();
  }
  SetBar(position);
  // A lost post only leaves the old banner.
  (void)::PostMessageW(GetParent(), WM_SET_BANNER_TEXT, reinterpret_cast<WPARAM>(kBannerInstalled), 0);
  // A lost post leaves the frame without Finish; Close still ends the wizard.
  (void)::PostMessageW(GetParent(), WM_INSTALL_FINISHED, 0, 0);
}

LRESULT CPage3::OnToolPackageReady(WPARAM, LPARAM) {
  if (!m_packageKey.empty()) {
    RunCheckedStep();
    return 0;
  }
  RunToolStep({});
  return 0;
}

void CPage3::RunToolStep(UniqueFile checkedArchive) {
  ShowToolUnpackStarted();
  m_toolIsLocal = ToolIsLocal(m_context);
  m_toolFolder = ToolDestination(m_context);
  StartPackageStep(ToolPackageRequest(m_context, std::move(checkedArchive)), InstallPart::kToolUnpack);
}

LRESULT CPage3::OnToolPackageMissing(WPARAM, LPARAM) {
  InstallLog().Line(L"Tool package: not on the server (HTTP 404); the install completes without it");
  ShowToolUnpackStarted();
  m_statusInstall.SetWindowText(kStatusInstallDoneText);
  m_statusDone.ShowWindow(SW_SHOW);
  FinishInstall();
  return 0;
}

bool CPage3::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  if (IsControlColourMessage(message)) return false;  // the system's dialog colours
  switch (message) {
    case WM_PAINT: {
      ui::CPaintDC paint(m_hWnd);  // nothing of its own to draw
      result = 0;
      return true;
    }
    case WM_CORE_PACKAGE_READY:
    case WM_TOOL_PACKAGE_READY:
    case WM_TOOL_PACKAGE_MISSING:
      result = RunStep(message, wParam, lParam);
      return true;
    case WM_PACKAGE_DOWNLOAD_FAILED:
      result = OnPackageDownloadFailed(wParam, static_cast<uint64_t>(lParam));
      return true;
    case WM_PACKAGE_STEP_PROGRESS:
      result = OnPackageStepProgress(wParam);
      return true;
    case WM_PACKAGE_STEP_DONE:
      result = RunStep(message, wParam, lParam);
      return true;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDC_RETRY && HIWORD(wParam) == BN_CLICKED) {
        Retry();
        result = 0;
        return true;
      }
      return CNewWizPage::OnMessage(message, wParam, lParam, result);
    default:
      return CNewWizPage::OnMessage(message, wParam, lParam, result);
  }
}

LRESULT CPage3::RunStep(UINT message, WPARAM wParam, LPARAM lParam) noexcept {
  try {
    EnterStep(message);
    switch (message) {
      case WM_CORE_PACKAGE_READY:
        return OnCorePackageReady(wParam, lParam);
      case WM_TOOL_PACKAGE_READY:
        return OnToolPackageReady(wParam, lParam);
      case WM_PACKAGE_STEP_DONE:
        return OnPackageStepDone();
      default:
        return OnToolPackageMissing(wParam, lParam);
    }
  } catch (...) {
    // Out of memory or any other fault: an exception must not leave the page
    // looking busy forever.
    FailStep();
  }
  return 0;
}

void CPage3::FailStep() noexcept {
  try {
    ShowFailure(StepFailure::kInstall, InstallFailure(InstallFailureKind::kOther));
  } catch (...) {
  }
  try {
    // A download the step had already started must not carry the install on.
    m_scheduler.Stop();
    // What the step had in hand is unknown: the retry fetches the packages again.
    (void)::DeleteFileW((m_context.GetTempFolder() + kCorePackageFileName).c_str());
    (void)::DeleteFileW(ToolPackageDownloadPath(m_context).c_str());
  } catch (...) {
  }
}

void CPage3::OnPageDestroying() {
  if (m_worker.Running()) {
    InstallLog().Line(L"Install cancelled by the user during the %s step; it is rolled back",
                      StageName());
    m_worker.Cancel();
    (void)m_worker.Finish();  // the roll-back ends before the wizard does
  }
  LeaveScheduler();
}

void CPage3::LeaveScheduler() {
  if (!m_registered) return;
  m_registered = false;
  // Both calls keep serving the worker's sends to this page's controls while
  // they wait. A worker still running after the bounded wait is harmless once
  // the page is off the list; the scheduler awaits it at process exit.
  (void)m_scheduler.StopAndWait(kStopWaitMs);
  m_scheduler.RemoveObserver(this);
}

}  // namespace trellan
