#pragma once
// The local tool list fetched in the background, so that the wizard shows at
// once whatever the server does. The list is needed only when the install
// starts: the wizard asks for it then, waiting if it is still on its way.
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/release_manifest.h"

namespace trellan {

// What a fetch of the list came to: its keys (file order) and, when it counts
// as no list, why in a few words for the log (empty when it was read); for a
// copy with the publisher's package key also the signed release manifest
// fetched with it (null when none counts, and why).
struct ToolListResult {
  ToolListResult() = default;
  ToolListResult(std::vector<std::wstring> listKeys, std::wstring listProblem)
      : keys(std::move(listKeys)), problem(std::move(listProblem)) {}

  std::vector<std::wstring> keys;
  std::wstring problem;
  std::shared_ptr<const ReleaseManifest> release;
  std::wstring releaseProblem;
};

// One background fetch. The fetch runs on a detached thread that shares its
// state with this object, so it may outlive it and the process may end
// beside it: its only side effects are its own files and log lines. A result
// that arrives after the bound is discarded.
class CToolListFetch {
 public:
  using Fetch = std::function<ToolListResult()>;

  // Starts `fetch` on a thread of its own; its result counts when it ends
  // within `boundMs` of this call. False (and nothing started) when no
  // thread could be made: the caller fetches in place or goes without.
  [[nodiscard]] bool Start(Fetch fetch, DWORD boundMs);
  bool Started() const { return m_state != nullptr; }

  // Waits up to `waitMs` (never past the bound) for the fetch to end. True
  // once it has ended or its bound has passed; `result` then receives its
  // result, or no keys with a problem saying it did not arrive in time.
  [[nodiscard]] bool Wait(DWORD waitMs, ToolListResult& result) const;

  // Shared between this object and the fetch's thread.
  struct State;

 private:
  std::shared_ptr<State> m_state;
};

// The problem text of a list that did not arrive within the bound.
std::wstring ToolListLateText(DWORD boundMs);

}  // namespace trellan
