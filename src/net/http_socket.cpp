/*
 * A single-connection HTTP/1.1 client that can go direct, through a proxy (an absolute URL for
 * plain HTTP, a CONNECT tunnel for HTTPS) and over TLS. A caller sets the route, builds a request
 * into a fixed buffer with BuildRequest, then calls Connect; SendRequest sends that request and
 * reads the answer's header into a second fixed buffer, and Receive then reads the body.
 * GetStatusCode, FindHeaderValue and AnswerKeepsConnection parse only the stored header. Abort may
 * run on another thread: m_abortMutex guards the socket handle and the abort flag in Connect,
 * Close and Abort, and the flag stays set until ClearAbort. ParseContentLength and
 * ParseContentRange are free parsers for the answer's header values.
 */
#include "net/http_socket.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>

#include "net/url_parts.h"
#include "support/install_log.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

constexpr char kUserAgent[] = "Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)";
// The blank line that ends a header; ReadHeader searches for it across receives.
constexpr std::string_view kHeaderEnd = "\r\n\r\n";

// Only ASCII A to Z are folded, so header name matching does not depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only, with no sign or blanks, and the limit is checked after each digit: with limit 999,
// "123" gives 123 and "1000" fails at its fourth digit. value is written even when this fails.
bool ParseDecimal(std::string_view text, uint64_t limit, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > limit) return false;
  }
  return true;
}

}  // namespace

// When WSAStartup fails, CreateSocket refuses every later connect.
CHttpSocket::CHttpSocket() {
  // Balanced in the destructor: Winsock stays up as long as any client lives.
  WSADATA data;
  m_winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

CHttpSocket::~CHttpSocket() {
  (void)Close();  // nothing left to report to
  if (m_winsockStarted) ::WSACleanup();
}

// Returns the request and header state to "nothing sent", with -1 meaning no header read; the
// proxy, route and abort flag are left as they are.
void CHttpSocket::Reset() {
  m_request.fill(0);
  m_header.fill(0);
  m_port = kDefaultHttpPort;
  m_connected = false;
  m_headerRead = false;
  m_headerComplete = false;
  m_headerLength = -1;
  m_requestLength = 0;
}

void CHttpSocket::SetRoute(UrlScheme scheme, ProxyEndpoint proxy) {
  m_routeScheme = scheme;
  m_proxy = std::move(proxy);
}

// A Range line is added only when one is needed: startOffset 1000 with kToTheEnd gives
// "bytes=1000-", and 0 with lastOffset 499 gives "bytes=0-499". If-Range goes out only with a
// Range, and port 0 leaves the port out of Host.
const char* CHttpSocket::BuildRequest(const std::string& host, unsigned port, const std::string& path,
                                      uint32_t startOffset, int& length, std::string_view ifRange,
                                      uint32_t lastOffset) {
  std::string text;
  text.reserve(kRequestCapacity);
  text.append("GET ");
  // For HTTPS through a proxy the request travels inside the tunnel, so it keeps the plain path.
  if (!m_proxy.direct() && m_routeScheme == UrlScheme::kHttp) {
    // A proxy is asked for the whole URL.
    text.append("http://").append(HostForHeader(host));
    if (port != 0) text.append(":").append(std::to_string(port));
  }
  text.append(path).append(" HTTP/1.1\r\nHost:").append(HostForHeader(host));
  if (port != 0) text.append(":").append(std::to_string(port));
  text.append("\r\nAccept:*/*\r\nUser-Agent:").append(kUserAgent).append("\r\nConnection:Keep-Alive\r\n");
  if (startOffset > 0 || lastOffset != kToTheEnd) {
    text.append("Range: bytes=").append(std::to_string(startOffset)).append("-");
    if (lastOffset != kToTheEnd) text.append(std::to_string(lastOffset));
    text.append("\r\n");
    if (!ifRange.empty()) text.append("If-Range: ").append(ifRange).append("\r\n");
  }
  text.append("\r\n");
  // The buffer is cleared before the checks, so a refused request leaves no older bytes behind,
  // and a length of 0 makes SendRequest refuse.
  m_request.fill(0);
  if (text.size() >= kRequestCapacity || lastOffset < startOffset) {  // refused rather than cut short
    length = m_requestLength = 0;
    return nullptr;
  }
  std::copy(text.begin(), text.end(), m_request.begin());
  length = m_requestLength = static_cast<int>(text.size());
  return m_request.data();
}

// Creates nothing itself; it only says whether a connect may proceed: not yet connected, Winsock
// started and no abort pending.
bool CHttpSocket::CreateSocket() {
  if (m_connected || !m_winsockStarted) return false;
  std::lock_guard lock(m_abortMutex);
  return !m_aborted;
}

bool CHttpSocket::Connect(const std::string& host, unsigned port, UrlScheme scheme) {
  if (m_connected) (void)Close();  // a connection is never reused; its close result changes nothing here
  m_port = EffectivePort(scheme, port);
  // Set up front so that every early failure below reports a connect failure unless a later step
  // names another kind.
  m_transportFailure = TransportFailure::kConnect;
  m_transportFailureText.clear();
  const bool viaProxy = !m_proxy.direct();
  const std::string& peer = viaProxy ? m_proxy.host : host;
  const unsigned peerPort = viaProxy ? m_proxy.port : m_port;
  const std::wstring hostText = viaProxy ? L"proxy " + CodePageToWide(peer, AnsiCodePage())
                                         : CodePageToWide(host, AnsiCodePage());
  int resolveError = 0;
  const std::vector<HostAddress> addresses = ResolveHost(peer, peerPort, resolveError);
  if (addresses.empty()) {
    m_transportFailureText = hostText + L" does not resolve, " + Win32ErrorText(static_cast<DWORD>(resolveError));
    InstallLog().Line(L"Connect: %s", m_transportFailureText.c_str());
    ::WSASetLastError(resolveError);
    return false;
  }
  const DWORD timeout = m_recvTimeoutMs;
  // Called for each socket ConnectToFirstAnswering creates. Adopting it under the abort lock means
  // either Abort sees the new socket or the flag stops the adoption.
  const auto adopt = [&](UniqueSocket created) {
    // Bounded from the first receive on, the TLS handshake's too.
    if (::setsockopt(created.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof(timeout)) != 0)
      return false;
    std::lock_guard lock(m_abortMutex);
    if (m_aborted) return false;
    m_socket = std::move(created);  // the previous address's socket closes here
    return true;
  };
  const auto aborted = [&] {
    std::lock_guard lock(m_abortMutex);
    return m_aborted;
  };
  const ConnectOutcome outcome = ConnectToFirstAnswering(addresses, m_connectTimeoutMs, adopt, aborted);
  if (outcome.failure != ConnectFailure::kNone) {
    m_transportFailureText = hostText + L" at " + outcome.addressText + L": " + ConnectFailureText(outcome);
    (void)Close();  // the last attempt's socket; nothing was sent on it
    ::WSASetLastError(outcome.error);
    return false;
  }
  // Through a proxy, HTTPS first needs a CONNECT to the origin's host and effective port; TLS then
  // runs over that tunnel.
  if (viaProxy && scheme == UrlScheme::kHttps && !OpenTunnel(host, m_port)) {
    m_transportFailureText = hostText + L" at " + outcome.addressText + L": " + m_transportFailureText;
    InstallLog().Line(L"Tunnel through %s refused: %s", hostText.c_str(), m_transportFailureText.c_str());
    (void)Close();
    return false;
  }
  if (scheme == UrlScheme::kHttps && !m_tls.Open(m_socket.get(), host)) {
    m_transportFailure = TransportFailure::kTls;
    m_transportFailureText = hostText + L" at " + outcome.addressText + L": " + m_tls.FailureText();
    InstallLog().Line(L"TLS to %s refused: %s", outcome.addressText.c_str(), m_tls.FailureText().c_str());
    (void)Close();  // nothing may be sent over a connection that failed its checks
    return false;
  }
  m_transportFailure = TransportFailure::kNone;
  InstallLog().Line(L"Connected to %s at %s%s%s", hostText.c_str(), outcome.addressText.c_str(),
                    scheme == UrlScheme::kHttps ? L" over " : L"",
                    scheme == UrlScheme::kHttps ? m_tls.ProtocolText().c_str() : L"");
  m_connected = true;
  return true;
}

// The header is read only when none has been read since the last reset, so a second call on the
// same state just sends. SendOnOpenConnection clears that state first.
bool CHttpSocket::SendRequest() {
  if (!m_connected || m_requestLength <= 0) return false;
  if (m_tls.IsOpen()) {
    if (!m_tls.Send(m_request.data(), m_requestLength)) return false;
  } else if (::send(m_socket.get(), m_request.data(), m_requestLength, 0) != m_requestLength) {
    return false;
  }
  if (!m_headerRead) ReadHeader();
  return true;
}

// The CONNECT answer is read with ReadHeader, then the header state is cleared so that the
// origin's answer is parsed on its own. A 407 is reported as a separate failure kind.
bool CHttpSocket::OpenTunnel(const std::string& host, unsigned port) {
  const std::string authority = HostForHeader(host) + ":" + std::to_string(port);
  const std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent:" +
                              kUserAgent + "\r\n\r\n";
  if (::send(m_socket.get(), request.data(), static_cast<int>(request.size()), 0) != static_cast<int>(request.size())) {
    m_transportFailureText = L"the tunnel request could not be sent, " + Win32ErrorText(::WSAGetLastError());
    return false;
  }
  // The proxy's answer is read as any header; the tunnel's bytes come after it.
  const bool complete = ReadHeader();
  const int status = GetStatusCode();
  m_headerRead = false;
  m_headerComplete = false;
  m_headerLength = -1;
  m_header.fill(0);
  if (complete && status == 200) return true;
  if (status == 407) {
    m_transportFailure = TransportFailure::kProxyLogin;
    m_transportFailureText = L"the proxy asks for credentials (HTTP 407)";
  } else {
    m_transportFailureText = complete ? L"the proxy refused the tunnel with HTTP " + std::to_wstring(status)
                                      : std::wstring(L"the proxy gave no complete answer to the tunnel request");
  }
  return false;
}

// A peek leaves the bytes on the connection for the next receive. error is 0 unless the receive
// returned a negative count.
int CHttpSocket::ReceiveRaw(char* buffer, int size, bool peek, int& error) {
  if (m_tls.IsOpen()) return m_tls.Receive(buffer, size, peek, error);
  const int got = ::recv(m_socket.get(), buffer, size, peek ? MSG_PEEK : 0);
  error = got < 0 ? ::WSAGetLastError() : 0;
  return got;
}

bool CHttpSocket::ReadHeader() {
  // Peek at what has arrived, then take exactly the bytes up to the blank
  // line: a few receives per header instead of one per byte, and the body's
  // first byte stays on the connection.
  m_headerRead = true;
  m_headerComplete = false;
  size_t stored = 0;
  while (stored < kHeaderCapacity) {
    char* const free = m_header.data() + stored;
    int error = 0;
    const int peeked = ReceiveRaw(free, static_cast<int>(kHeaderCapacity - stored), true, error);
    if (peeked <= 0) break;
    const std::string_view seen(m_header.data(), stored + static_cast<size_t>(peeked));
    // The search starts three bytes before the new data, so a terminator split across receives is
    // still found: stored ending in "\r\n\r" and a peek starting with "\n".
    const size_t end = seen.find(kHeaderEnd, stored >= 3 ? stored - 3 : 0);
    // Takes only up to the terminator: with stored 10, peeked 50 and the terminator at 40, wanted
    // is 40+4-10 = 34, and the body's bytes stay unread.
    const size_t wanted = end == std::string_view::npos ? static_cast<size_t>(peeked) : end + kHeaderEnd.size() - stored;
    const int taken = ReceiveRaw(free, static_cast<int>(wanted), false, error);
    if (taken <= 0) break;
    stored += static_cast<size_t>(taken);
    // A short take leaves the header incomplete; the next pass peeks again and finds the
    // terminator from the new position.
    if (end != std::string_view::npos && static_cast<size_t>(taken) == wanted) {
      m_headerComplete = true;
      break;
    }
  }
  // A header longer than kHeaderCapacity ends the loop with the bytes kept and the result false.
  m_headerLength = static_cast<int>(stored);
  return m_headerComplete;
}

bool CHttpSocket::SetRecvTimeout() {
  if (!m_socket) return false;
  const DWORD timeout = m_recvTimeoutMs;
  return ::setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                      sizeof(timeout)) == 0;
}

std::string_view CHttpSocket::HeaderText() const {
  return std::string_view(m_header.data(), m_headerLength > 0 ? static_cast<size_t>(m_headerLength) : 0);
}

// Returns -1 before any header read and 0 for a malformed status line. "HTTP/1.1 206 Partial
// Content" has its space at index 8, and "206" is read from index 9.
int CHttpSocket::GetStatusCode() const {
  if (!m_headerRead) return -1;
  const std::string_view header = HeaderText();
  if (header.size() < 12 || header.substr(0, 5) != "HTTP/" || header[8] != ' ') return 0;
  uint64_t status = 0;
  return ParseDecimal(header.substr(9, 3), 999, status) ? static_cast<int>(status) : 0;
}

// Lines after the status line are matched by name, ignoring case and surrounding blanks; the first
// match wins, and a miss clears value.
bool CHttpSocket::FindHeaderValue(std::string_view name, std::string& value) const {
  std::string_view header = HeaderText();
  size_t lineEnd = header.find("\r\n");  // the status line is not a field
  while (lineEnd != std::string_view::npos) {
    header.remove_prefix(lineEnd + 2);
    lineEnd = header.find("\r\n");
    const std::string_view line = header.substr(0, lineEnd);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsIgnoringCase(TrimBlanks(line.substr(0, colon)), name)) {
      value.assign(TrimBlanks(line.substr(colon + 1)));
      return true;
    }
  }
  value.clear();
  return false;
}

// Returns the length of the header's text, not the number it holds, or -1 when the field is
// absent; ParseContentLength turns the text into a size.
int CHttpSocket::GetContentLength(std::string& value) const {
  return FindHeaderValue("Content-Length", value) ? static_cast<int>(value.size()) : -1;
}

// A zero or negative result closes the connection; the error of a failed receive is kept in
// m_lastReceiveError, and an end of data keeps 0.
int CHttpSocket::Receive(char* buffer, int size) {
  if (!m_connected) return 0;
  int error = 0;
  const int got = size > 0 ? ReceiveRaw(buffer, size, false, error) : 0;
  m_lastReceiveError = got < 0 ? error : 0;
  if (got <= 0) (void)Close();  // the failed receive is what the caller acts on
  return got;
}

// Only HTTP/1.1 answers qualify. Without a Connection field the connection is kept; "Keep-Alive,
// Close" contains "close" and is not kept.
bool CHttpSocket::AnswerKeepsConnection() const {
  const std::string_view header = HeaderText();
  if (header.substr(0, 9) != "HTTP/1.1 ") return false;
  std::string connection;
  if (!FindHeaderValue("Connection", connection)) return true;
  std::transform(connection.begin(), connection.end(), connection.begin(), LowerAscii);
  return connection.find("close") == std::string::npos;
}

// Clears the previous answer so that SendRequest reads the new one; true only when a complete
// header arrived.
bool CHttpSocket::SendOnOpenConnection() {
  if (!m_connected) return false;
  m_header.fill(0);
  m_headerRead = false;
  m_headerComplete = false;
  m_headerLength = -1;
  return SendRequest() && m_headerComplete;
}

// The handle is released under the abort lock, so Abort never shuts down a socket that is being
// closed. The result is closesocket's, or true when there was no socket.
bool CHttpSocket::Close() {
  m_tls.Close();
  std::lock_guard lock(m_abortMutex);
  m_connected = false;
  if (!m_socket) return true;
  return ::closesocket(m_socket.release()) == 0;
}

// Any thread: shutdown wakes a blocked receive on this socket, and the flag makes Connect and
// CreateSocket refuse until ClearAbort.
void CHttpSocket::Abort() {
  std::lock_guard lock(m_abortMutex);
  m_aborted = true;
  if (m_socket) ::shutdown(m_socket.get(), SD_BOTH);
}

void CHttpSocket::ClearAbort() {
  std::lock_guard lock(m_abortMutex);
  m_aborted = false;
}

// Accepts decimal text up to 4294967295; anything larger or with a non-digit fails.
bool ParseContentLength(std::string_view text, uint32_t& size) {
  uint64_t value = 0;
  if (!ParseDecimal(text, 0xFFFF'FFFFull, value)) return false;
  size = static_cast<uint32_t>(value);
  return true;
}

// "bytes 0-499/1234" gives first 0, last 499 and total 1234. A total of "*" leaves total as
// ContentRange sets it, a total must exceed last, and range is left untouched on any failure.
bool ParseContentRange(std::string_view text, ContentRange& range) {
  text = TrimBlanks(text);
  if (text.size() < 6 || !EqualsIgnoringCase(text.substr(0, 6), "bytes ")) return false;
  text = TrimBlanks(text.substr(6));
  const size_t dash = text.find('-');
  const size_t slash = text.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  constexpr uint64_t kLimit = 1ull << 62;
  ContentRange parsed;
  if (!ParseDecimal(text.substr(0, dash), kLimit, parsed.first) ||
      !ParseDecimal(text.substr(dash + 1, slash - dash - 1), kLimit, parsed.last) || parsed.last < parsed.first)
    return false;
  const std::string_view total = text.substr(slash + 1);
  if (total != "*") {
    uint64_t value = 0;
    if (!ParseDecimal(total, kLimit, value) || value <= parsed.last) return false;
    parsed.total = static_cast<int64_t>(value);
  }
  range = parsed;
  return true;
}

}  // namespace trellan
