/*
 * Resolves a host to its TCP addresses and connects a socket to the first address that answers,
 * each attempt bounded in time. ResolveHost keeps each IPv4 and IPv6 result as a HostAddress.
 * ConnectToFirstAnswering makes one socket per address and hands it to the caller's adopt callback
 * before connecting. ConnectOne switches that socket to non-blocking, waits in select slices of at
 * most kAbortPollMs so the abort flag is polled, then makes it blocking again. Each failed address
 * is logged and the next one tried; success or an abort ends the loop.
 */
#include "net/address_connect.h"

#include <algorithm>

#include "support/install_log.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

// How often a waiting connect looks at the abort flag.
constexpr unsigned long kAbortPollMs = 100;

bool SetBlocking(SOCKET socket, bool blocking) {
  // FIONBIO turns non-blocking mode on for a nonzero value, so the flag is the inverse of
  // `blocking`.
  u_long nonBlocking = blocking ? 0 : 1;
  return ::ioctlsocket(socket, FIONBIO, &nonBlocking) == 0;
}

ConnectFailure FailureOf(int error) {
  if (error == WSAECONNREFUSED) return ConnectFailure::kRefused;
  if (error == WSAETIMEDOUT) return ConnectFailure::kTimedOut;
  return ConnectFailure::kOther;
}

// One bounded connect; the socket is blocking again afterwards.
ConnectOutcome ConnectOne(SOCKET socket, const HostAddress& address, unsigned long timeoutMs,
                          const std::function<bool()>& aborted) {
  ConnectOutcome outcome;
  outcome.addressText = AddressText(address);
  if (!SetBlocking(socket, false)) {
    outcome.failure = ConnectFailure::kOther;
    outcome.error = ::WSAGetLastError();
    return outcome;
  }
  // A non-blocking connect that cannot finish at once fails with WSAEWOULDBLOCK; a zero return
  // means it connected immediately, and the wait below is skipped.
  if (::connect(socket, reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    const int started = ::WSAGetLastError();
    if (started != WSAEWOULDBLOCK) {
      outcome.failure = FailureOf(started);
      outcome.error = started;
      return outcome;
    }
    const uint64_t deadline = ::GetTickCount64() + timeoutMs;
    for (;;) {
      if (aborted()) {
        outcome.failure = ConnectFailure::kAborted;
        outcome.error = WSAEINTR;
        return outcome;
      }
      const uint64_t now = ::GetTickCount64();
      if (now >= deadline) {
        outcome.failure = ConnectFailure::kTimedOut;
        outcome.error = WSAETIMEDOUT;
        return outcome;
      }
      // Each select waits the smaller of the time left and kAbortPollMs, so the abort flag is
      // polled between slices: with 250 ms left the waits are 100, 100 and 50 ms.
      const unsigned long slice = static_cast<unsigned long>(std::min<uint64_t>(deadline - now, kAbortPollMs));
      fd_set writable;
      fd_set failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(socket, &writable);
      FD_SET(socket, &failed);
      // Splits the slice into seconds and microseconds: 100 ms gives {0, 100000}.
      timeval wait{static_cast<long>(slice / 1000), static_cast<long>(slice % 1000 * 1000)};
      // Winsock reports a finished connect in the write set and a failed one in the except set;
      // the first argument is ignored on Windows.
      const int ready = ::select(0, nullptr, &writable, &failed, &wait);
      if (ready < 0) {
        outcome.failure = ConnectFailure::kOther;
        outcome.error = ::WSAGetLastError();
        return outcome;
      }
      // Nothing was ready in this slice: loop back to check the abort flag and the deadline again.
      if (ready == 0) continue;
      int error = 0;
      int size = sizeof(error);
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0)
        error = ::WSAGetLastError();
      // A socket in the except set with no stored error still failed; it is reported as refused.
      if (FD_ISSET(socket, &failed) && error == 0) error = WSAECONNREFUSED;
      if (error != 0) {
        outcome.failure = FailureOf(error);
        outcome.error = error;
        return outcome;
      }
      break;
    }
  }
  // Even a connect that succeeded is reported as kOther when blocking mode cannot be restored.
  if (!SetBlocking(socket, true)) {
    outcome.failure = ConnectFailure::kOther;
    outcome.error = ::WSAGetLastError();
  }
  return outcome;
}

}  // namespace

std::vector<HostAddress> ResolveHost(const std::string& host, unsigned port, int& error) {
  std::vector<HostAddress> found;
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* list = nullptr;
  const std::wstring name = CodePageToWide(host, AnsiCodePage());
  error = ::GetAddrInfoW(name.c_str(), std::to_wstring(port).c_str(), &hints, &list);
  if (error != 0) return found;
  for (const ADDRINFOW* entry = list; entry; entry = entry->ai_next) {
    // Other families, entries without an address, and addresses too long for sockaddr_storage are
    // skipped.
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || !entry->ai_addr ||
        entry->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    HostAddress address;
    std::copy_n(reinterpret_cast<const char*>(entry->ai_addr), entry->ai_addrlen,
                reinterpret_cast<char*>(&address.address));
    address.length = static_cast<int>(entry->ai_addrlen);
    found.push_back(address);
  }
  ::FreeAddrInfoW(list);
  // When every entry was skipped, the call reports WSAHOST_NOT_FOUND even though GetAddrInfoW
  // succeeded.
  if (found.empty()) error = WSAHOST_NOT_FOUND;
  return found;
}

std::wstring AddressText(const HostAddress& address) {
  wchar_t text[INET6_ADDRSTRLEN + 16] = {};
  DWORD size = static_cast<DWORD>(std::size(text));
  sockaddr_storage copy = address.address;
  if (::WSAAddressToStringW(reinterpret_cast<sockaddr*>(&copy), static_cast<DWORD>(address.length), nullptr, text,
                            &size) != 0)
    return L"(an address of family " + std::to_wstring(address.address.ss_family) + L")";
  return text;
}

ConnectOutcome ConnectToFirstAnswering(const std::vector<HostAddress>& addresses, unsigned long timeoutMs,
                                       const AdoptSocket& adopt, const std::function<bool()>& aborted) {
  ConnectOutcome outcome;
  // With an empty address list the loop never runs, and this no-address outcome is returned.
  outcome.failure = ConnectFailure::kNoAddress;
  outcome.error = WSAHOST_NOT_FOUND;
  for (size_t i = 0; i < addresses.size(); ++i) {
    const HostAddress& address = addresses[i];
    UniqueSocket created(::socket(address.address.ss_family, SOCK_STREAM, IPPROTO_TCP));
    if (!created) {
      outcome = ConnectOutcome{ConnectFailure::kOther, ::WSAGetLastError(), AddressText(address)};
    } else {
      const SOCKET raw = created.get();
      // The socket goes to the caller before any connect; a refusal means the client was aborted,
      // and no further address is tried.
      if (!adopt(std::move(created))) return ConnectOutcome{ConnectFailure::kAborted, WSAEINTR, AddressText(address)};
      outcome = ConnectOne(raw, address, timeoutMs, aborted);
      // Only success or an abort returns at once; refusals, time-outs and other errors move on to
      // the next address, and after the last one its outcome is returned.
      if (outcome.failure == ConnectFailure::kNone || outcome.failure == ConnectFailure::kAborted) return outcome;
    }
    InstallLog().Line(L"Connect to %s failed: %s%s", outcome.addressText.c_str(), ConnectFailureText(outcome).c_str(),
                      i + 1 < addresses.size() ? L"; trying the next address" : L"; no address left");
  }
  return outcome;
}

std::wstring ConnectFailureText(const ConnectOutcome& outcome) {
  switch (outcome.failure) {
    case ConnectFailure::kNone: return L"connected";
    case ConnectFailure::kNoAddress: return L"the name has no address, " + Win32ErrorText(static_cast<DWORD>(outcome.error));
    case ConnectFailure::kRefused: return L"refused";
    case ConnectFailure::kTimedOut: return L"no answer within the connect time-out";
    case ConnectFailure::kAborted: return L"stopped";
    default: return Win32ErrorText(static_cast<DWORD>(outcome.error));
  }
}

}  // namespace trellan
