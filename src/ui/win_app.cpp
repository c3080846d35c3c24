#include "ui/win_app.h"

namespace trellan::ui {
namespace {
CWinApp* g_application = nullptr;
}

CWinApp::CWinApp() { g_application = this; }

CWinApp::~CWinApp() {
  if (g_application == this) g_application = nullptr;
}

CWinApp* CWinApp::Current() { return g_application; }

int CWinApp::Run() {
  // A framework would start a message loop when InitInstance answers TRUE;
  // this program's only loop is its modal wizard, so either answer ends it.
  (void)InitInstance();
  return m_exitCode;
}

}  // namespace trellan::ui
