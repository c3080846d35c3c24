#include "app/single_instance.h"

#include "wizard/master_dlg.h"

namespace trellan {

CSingleInstance::CSingleInstance(const wchar_t* mutexName) {
  m_mutex.reset(::CreateMutexW(nullptr, TRUE, mutexName));
  const DWORD error = ::GetLastError();
  if (m_mutex && error == ERROR_ALREADY_EXISTS) {
    m_first = false;  // the initial ownership asked for was not granted
  } else if (m_mutex) {
    m_owned = true;
  } else {
    // A mutex of that name made by another user with a stricter access list:
    // a copy runs there. Any other failure leaves this copy unguarded rather
    // than unable to install.
    m_first = error != ERROR_ACCESS_DENIED;
  }
}

CSingleInstance::~CSingleInstance() {
  if (m_owned) (void)::ReleaseMutex(m_mutex.get());  // closing the handle below ends it anyway
}

FrontResult CSingleInstance::BringRunningWizardToFront(DWORD timeoutMs) {
  const ULONGLONG deadline = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (const HWND wizard = FindWizardWindow()) return BringToFront(wizard);
    if (::GetTickCount64() >= deadline) return FrontResult::kNoWizard;
    if (!m_mutex) {
      ::Sleep(100);
      continue;
    }
    // The wait doubles as the pause between searches; it ends early when the
    // running copy releases the mutex or ends without releasing it.
    const DWORD waited = ::WaitForSingleObject(m_mutex.get(), 100);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
      // Abandoned: the running copy ended without releasing it; its work
      // folders are healed by this copy's start as after any cut-off run.
      m_owned = true;  // released on destruction
      m_first = true;
      return FrontResult::kFamilyFreed;
    }
  }
}

HWND FindWizardWindow() {
  HWND found = nullptr;
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        if (!::GetPropW(window, kWizardWindowMark)) return TRUE;
        *reinterpret_cast<HWND*>(param) = window;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

FrontResult BringToFront(HWND wizard) {
  if (::IsIconic(wizard)) {
    // ShowWindow answers the previous visibility, not success: the state is
    // read again instead.
    (void)::ShowWindow(wizard, SW_RESTORE);
    if (::IsIconic(wizard)) return FrontResult::kRestoreFailed;
  }
  // While the wizard shows a modal window of its own (the folder browser),
  // that window is the one to activate.
  HWND target = ::GetLastActivePopup(wizard);
  if (!target || !::IsWindowVisible(target)) target = wizard;
  if (!::SetForegroundWindow(target)) return FrontResult::kActivateFailed;
  return FrontResult::kActivated;
}

bool ClaimSingleInstance(CSingleInstance& guard, FrontResult* handover) {
  if (guard.First()) return true;
  // Unless the running copy ended first, this copy ends whether or not the
  // other wizard came to the front: it must not touch the shared folders.
  const FrontResult front = guard.BringRunningWizardToFront();
  if (handover) *handover = front;
  return front == FrontResult::kFamilyFreed;
}

const wchar_t* FrontResultText(FrontResult result) {
  switch (result) {
    case FrontResult::kActivated: return L"its wizard was brought to the front";
    case FrontResult::kNoWizard: return L"no wizard of it appeared and it did not end within the wait";
    case FrontResult::kFamilyFreed: return L"it ended meanwhile";
    case FrontResult::kRestoreFailed: return L"its wizard stayed minimized";
    case FrontResult::kActivateFailed: return L"the system refused to bring its wizard to the front";
  }
  return L"unknown";
}

}  // namespace trellan
