// The installer's entry: the application object does all the work.
#include <windows.h>

#include "app/fennowright_app.h"
#include "support/install_log.h"

namespace {
trellan::CFennowrightApp theApp;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  const int code = theApp.Run();
  // The run's work is done when Run returns: the wizard and its pages are
  // gone (the progress page has joined its package step, a roll-back
  // included), the family's lock is released and every file the run wrote is
  // closed. What may still run is an abandoned tool list fetch, whose only
  // side effects are its private file and log lines, and the system
  // downloader's threads. None of them may keep the process: it ends here,
  // with the log closed first so that its last line is whole.
  trellan::InstallLog().Close();
  ::ExitProcess(static_cast<UINT>(code));
}
