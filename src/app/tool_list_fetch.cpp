/*
 * Runs one fetch on a thread of its own and counts its result only if it ends before a deadline.
 * Start builds the shared State and a manual-reset event, then starts a thread that holds its own
 * reference to that State. RunFetch stores the result and its end tick under the lock, then sets
 * the event. Wait waits on the event no longer than the time left before the deadline; once the
 * deadline has passed it answers the late text.
 */
#include "app/tool_list_fetch.h"

#include <algorithm>
#include <mutex>

#include "support/unique_handle.h"

namespace trellan {

struct CToolListFetch::State {
  Fetch fetch;
  ULONGLONG deadline = 0;
  UniqueHandleKernel ended;  // manual reset, set once `result` is written
  std::mutex lock;
  ToolListResult result;
  ULONGLONG endedTick = 0;
  DWORD boundMs = 0;
};

namespace {

DWORD WINAPI RunFetch(void* param) noexcept {
  const std::unique_ptr<std::shared_ptr<CToolListFetch::State>> share(
      static_cast<std::shared_ptr<CToolListFetch::State>*>(param));
  auto& state = **share;
  ToolListResult result;
  try {
    result = state.fetch();
  } catch (...) {
    result = {};
    result.problem = result.releaseProblem = L"not fetched, out of memory";
  }
  {
    const std::lock_guard guard(state.lock);
    state.result = std::move(result);
    state.endedTick = ::GetTickCount64();
  }
  (void)::SetEvent(state.ended.get());  // cannot fail on a valid event handle
  return 0;
}

}  // namespace

std::wstring ToolListLateText(DWORD boundMs) {
  // Integer division drops part-seconds: 15500 ms reads "not fetched within 15 s".
  return L"not fetched within " + std::to_wstring(boundMs / 1000) + L" s";
}

bool CToolListFetch::Start(Fetch fetch, DWORD boundMs) {
  auto state = std::make_shared<State>();
  state->fetch = std::move(fetch);
  state->boundMs = boundMs;
  state->deadline = ::GetTickCount64() + boundMs;
  state->ended.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!state->ended) return false;
  // The heap reference goes to the thread, which deletes it through RunFetch's unique_ptr; it is
  // deleted here only when no thread starts.
  auto* threadShare = new std::shared_ptr<State>(state);
  // Closing this handle at scope end leaves the thread running unowned.
  const UniqueHandleKernel thread(::CreateThread(nullptr, 0, RunFetch, threadShare, 0, nullptr));
  if (!thread) {
    delete threadShare;
    return false;
  }
  m_state = std::move(state);
  return true;
}

bool CToolListFetch::Wait(DWORD waitMs, ToolListResult& result) const {
  if (!m_state) return false;
  const ULONGLONG now = ::GetTickCount64();
  // With the deadline at tick 10000, now 9400 and waitMs 2000, the wait lasts 600 ms.
  const ULONGLONG left = now < m_state->deadline ? m_state->deadline - now : 0;
  const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(left, waitMs));
  if (::WaitForSingleObject(m_state->ended.get(), wait) == WAIT_OBJECT_0) {
    const std::lock_guard guard(m_state->lock);
    // Strictly before: a wait that found the bound reached at the deadline's
    // own tick has already answered "late", and the answer never changes.
    if (m_state->endedTick < m_state->deadline) {
      result = m_state->result;
      return true;
    }
  } else if (::GetTickCount64() < m_state->deadline) {
    return false;
  }
  result = {};  // what arrives later is discarded
  result.problem = result.releaseProblem = ToolListLateText(m_state->boundMs);
  return true;
}

}  // namespace trellan
