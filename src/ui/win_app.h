#pragma once
// The application object: one global instance, constructed before WinMain,
// whose InitInstance does the program's whole work. Plays the role that the
// platform application class has in a framework-built program.
#include <windows.h>

#include <string>

namespace trellan::ui {

class CWinApp {
 public:
  CWinApp();
  virtual ~CWinApp();
  CWinApp(const CWinApp&) = delete;
  CWinApp& operator=(const CWinApp&) = delete;

  // The program's work. A false result ends the program right away, which is
  // what an installer without a main window wants.
  virtual BOOL InitInstance() { return TRUE; }

  // Where a framework would keep per-user settings; this program keeps none
  // there, so the name is only remembered.
  void SetRegistryKey(const std::wstring& company) { m_registryKey = company; }

  HINSTANCE ResourceInstance() const { return ::GetModuleHandleW(nullptr); }

  // The one application object, or null before its construction.
  static CWinApp* Current();

  // Runs InitInstance; returns the process exit code (0 unless InitInstance set one).
  int Run();

 protected:
  void SetExitCode(int code) { m_exitCode = code; }

 private:
  int m_exitCode = 0;
  std::wstring m_registryKey;
};

}  // namespace trellan::ui
