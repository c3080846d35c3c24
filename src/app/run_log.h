#pragma once
// The install log's lines of startup and of the wizard run (see
// support/install_log.h): the run header, the run mode, and how the wizard
// ended. Nothing else depends on whether the log could be written.
#include <windows.h>

#include <string>

#include "app/stamp.h"
#include "app/file_version_info.h"
#include "app/run_mode.h"

namespace trellan {

// Opens the install log of the stamp's product in the temporary folder and
// writes the run header: the installer's file version and path, the stamp,
// the server address, the Windows version, the ANSI code page and the time zone.
void StartRunLog(const CFileVersionInfo& installer, const StampFields& stamp);

// The run mode with the base and product folders, and whether the product
// installs as a local tool or as a plug-in of the client (the local tool list).
void LogRunMode(RunMode mode);

// "Finish" or "Close" (the wizard's result) and the run's total time.
void LogWizardEnd(INT_PTR result);

// "Windows 10.0 build 19045", with the Wine version when Wine runs it.
std::wstring WindowsVersionText();
// "UTC+08:00 China Standard Time": the offset in force now and the zone's name.
std::wstring TimeZoneText();

}  // namespace trellan
