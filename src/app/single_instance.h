#pragma once
// One installer of the family at a time. Every product's copy shares the
// product folder and the temporary download folder, so a second copy running
// beside the first would download into the same files and unpack over them.
// The first copy holds a named mutex for the whole run; a later copy finds
// the running copy's wizard, brings it to the front, and ends without writing
// anything. A wizard that has begun to close is no longer marked: a copy
// started then waits for the running copy to end and runs after it, so that a
// second start never does nothing.
#include <windows.h>

#include "support/unique_handle.h"

namespace trellan {

// The family's mutex. "Global\" so that copies in other sessions of the same
// machine (which share the common application data folder) see it too.
inline constexpr wchar_t kFamilyMutexName[] = L"Global\\Kavomi.Trellan.Setup";

// How long a later copy looks for the running copy's wizard and waits for the
// family's mutex: a copy that is starting shows its wizard within it, and one
// that is closing ends within it (a cut-off install's roll-back included).
inline constexpr DWORD kFamilyWaitMilliseconds = 30000;

// What bringing the running copy's wizard to the front came to.
enum class FrontResult {
  kActivated,       // restored if it was minimized, and made the foreground window
  kNoWizard,        // no wizard window appeared in time and the running copy still holds the mutex
  kFamilyFreed,     // the running copy ended (or released the mutex) first: this copy now holds it
  kRestoreFailed,   // the wizard stayed minimized
  kActivateFailed,  // the system refused to make it the foreground window
};

// Holds the family's mutex when this copy is the only one running. Owned by
// the thread that created it (the user-interface thread); released and closed
// on destruction.
class CSingleInstance {
 public:
  explicit CSingleInstance(const wchar_t* mutexName = kFamilyMutexName);
  ~CSingleInstance();
  CSingleInstance(const CSingleInstance&) = delete;
  CSingleInstance& operator=(const CSingleInstance&) = delete;

  // True when this copy may run: it created the mutex, or could not create
  // one at all (the install then runs as it would without this guard).
  bool First() const { return m_first; }

  // For a later copy: waits up to `timeoutMs` for a wizard window (a
  // top-level window marked with kWizardWindowMark) and brings it to the
  // front, or for the family's mutex. kFamilyFreed: this guard now owns the
  // mutex (released on destruction) and the copy may run.
  [[nodiscard]] FrontResult BringRunningWizardToFront(DWORD timeoutMs = kFamilyWaitMilliseconds);

 private:
  UniqueHandleKernel m_mutex;
  bool m_first = true;
  bool m_owned = false;
};

// A marked top-level wizard window of the desktop, or null.
HWND FindWizardWindow();

// Restores `wizard` when it is minimized and makes it (or the popup it last
// activated, such as an open folder browser) the foreground window.
[[nodiscard]] FrontResult BringToFront(HWND wizard);

// The program's start check: true when this copy is the only one and may run
// (the returned guard must then live until the run ends), at once or after the
// running copy ended (`handover` then kFamilyFreed); false when another copy
// runs, after its wizard has been brought to the front or the wait gave up
// (kNoWizard: the caller says that another installer still runs). `handover`,
// unless null, receives how a wait for another copy went and is left alone
// when there was none.
[[nodiscard]] bool ClaimSingleInstance(CSingleInstance& guard, FrontResult* handover = nullptr);

// A few words for the log: "its wizard was brought to the front", ...
const wchar_t* FrontResultText(FrontResult result);

}  // namespace trellan
