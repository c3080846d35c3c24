#pragma once
// The unattended install (/S): the same install as the wizard's progress
// page, without any window shown. The progress page itself runs as a hidden
// child of a hidden host window, so the downloads, signature checks, package
// steps, shortcuts and log lines are the wizard's own; the host ends the run
// at the page's first report: finished, or failed. Nothing asks the user: a
// failure the wizard would offer to retry (a file in use) ends the run with
// its exit code, and the folder of /D= is checked as the folder page checks a
// typed one.
#include "app/run_mode.h"
#include "app/setup_exit_code.h"
#include "app/setup_switches.h"
#include "install/shell_ops.h"

namespace trellan {

class CDownSchedule;

// The class of the unattended run's hidden window: a tool that wants the run
// to stop posts WM_CLOSE to it (FindWindow by this class).
inline constexpr wchar_t kUnattendedWindowClass[] = L"Kavomi.Trellan.Unattended";

// The base folder /D= names, in its full form: for a path from a drive's root
// ("D:\..." or "D:/..."), "." and ".." resolved and "/" read as "\"; any other
// text is kept as written for the folder check to refuse (a relative path
// must not become one below whatever the current folder is).
std::wstring FullBaseFolder(const std::wstring& folder);

// Runs the install of `mode` (as ChooseRunMode decided it) with the switches'
// folder, autorun choice and client start; answers the exit code.
// - A fresh install goes into /D= (its FullBaseFolder) when given (else the chosen folder), which
//   must pass the folder page's check: else kFolderRefused, nothing written.
//   Over an existing install the registered folder is kept and /D= ignored
//   (the family has one client folder).
// - After the install: the finish actions as Finish with the autorun box
//   (/AUTORUN=1 ticked, /AUTORUN=0 unticked; by default ticked on a fresh
//   install and not offered over an existing one, as the wizard does), then
//   with /START the client is started with "-start gameId toolId".
// - WM_CLOSE to the host (a polite end request) cancels: kCancelled, rolled back.
[[nodiscard]] SetupExitCode RunUnattended(RunMode mode, const SetupSwitches& switches);
[[nodiscard]] SetupExitCode RunUnattended(RunMode mode, const SetupSwitches& switches, const ShellFolders& folders,
                                          CDownSchedule& scheduler);

}  // namespace trellan
