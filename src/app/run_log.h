#pragma once
// The install log's lines of startup and of the wizard run (see
// support/install_log.h): the run header, the run mode, and how the wizard
// ended. Nothing else depends on whether the log could be written.
#include <windows.h>

#include <string>

#include "app/stamp.h"
#include "app/file_version_info.h"
#include "app/run_mode.h"
#include "app/setup_exit_code.h"
#include "app/single_instance.h"

namespace trellan {

// Opens the install log of the stamp's product in the temporary folder and
// writes the run header: the installer's file version and path, the stamp,
// the server address, the package key's fingerprint, the Windows version, the
// ANSI code page and the time zone.
void StartRunLog(const CFileVersionInfo& installer, const StampFields& stamp);

// The run mode with the base and product folders, and whether the product
// installs as a local tool or as a plug-in of the client (the local tool list),
// with why the list failed when it did.
void LogRunMode(RunMode mode);

// The later copy's line when another copy of the family runs: this copy
// hands over to it, with how bringing its wizard to the front went, and ends;
// or (kFamilyFreed) it waited until that copy ended and runs now.
void LogHandover(FrontResult front, double waitedSeconds);

// "Finish" or "Close" (the wizard's result), the run's total time and the exit code.
void LogWizardEnd(INT_PTR result, SetupExitCode code);

// The end of an unattended run: its exit code and total time.
void LogUnattendedEnd(SetupExitCode code);

// "package key SHA-256 <64 hex digits>" (see PackageKeyFingerprint), "no
// package key", or "package key not usable" for a PEM that is no P-256 key.
std::wstring PackageKeyText(const std::string& pem);

// "Windows 10.0 build 19045", with the Wine version when Wine runs it.
std::wstring WindowsVersionText();
// "UTC+08:00 China Standard Time": the offset in force now and the zone's name.
std::wstring TimeZoneText();

}  // namespace trellan
