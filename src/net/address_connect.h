#pragma once
// Name resolution and the connect to one of a host's addresses: every
// address GetAddrInfoW gives (IPv6 and IPv4, in the system's order) is tried
// in turn, each with a connect bounded in time, until one answers.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <functional>
#include <string>
#include <vector>

#include "support/unique_handle.h"

namespace trellan {

struct HostAddress {
  sockaddr_storage address{};
  int length = 0;
};

// The addresses of `host` (a name or an IPv4/IPv6 literal, ANSI code page
// text) on `port`; empty, with the Winsock error in `error`, when it does
// not resolve.
std::vector<HostAddress> ResolveHost(const std::string& host, unsigned port, int& error);

// "127.0.0.1:80" or "[::1]:443", for the install log.
std::wstring AddressText(const HostAddress& address);

// How long one address may take to accept a connection.
inline constexpr unsigned long kDefaultConnectTimeoutMs = 4'000;

// Takes a new socket for one connect attempt (replacing the previous
// attempt's); false when the attempt must not be made (the client was
// aborted). The caller keeps the socket open until its own Close.
using AdoptSocket = std::function<bool(UniqueSocket socket)>;

// Why the last address failed; kNone when one connected.
enum class ConnectFailure { kNone, kNoAddress, kRefused, kTimedOut, kAborted, kOther };

struct ConnectOutcome {
  ConnectFailure failure = ConnectFailure::kNone;
  int error = 0;             // the Winsock error of the last failure
  std::wstring addressText;  // the address connected to, or the last one tried
};

// Tries each address in order: a new socket of the address's family (handed
// to `adopt`), a non-blocking connect that waits at most `timeoutMs`, the
// socket made blocking again. Each failed address is logged and the next one
// tried. `aborted` is polled while a connect waits.
ConnectOutcome ConnectToFirstAnswering(const std::vector<HostAddress>& addresses, unsigned long timeoutMs,
                                       const AdoptSocket& adopt,
                                       const std::function<bool()>& aborted);

// For the log: "refused", "timed out after 4 s"...
std::wstring ConnectFailureText(const ConnectOutcome& outcome);

}  // namespace trellan
