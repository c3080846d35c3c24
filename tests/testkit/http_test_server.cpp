/*
 * Runs a scripted HTTP/1.1 server on a loopback socket. The constructor binds a port the system
 * picks and starts an accept thread, which hands each accepted socket to a thread of its own. That
 * thread reads request heads one after another and passes each to Answer. Answer records the
 * request and reads the route and per-path counters under m_mutex, then builds the status, head
 * and body from the route, its faults and any Range line, and sends them outside the lock. Every
 * wait polls m_stopping, so setting it in the destructor lets all threads finish before they are
 * joined.
 */
#include "testkit/http_test_server.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

namespace trellan::testkit {
namespace {

// Every wait of the server's threads looks at the stop flag this often.
constexpr long kPollMicroseconds = 20'000;
// A head that grows past this without its blank line ends the connection; the check runs before
// each read, so pending may exceed it by up to one 4096-byte block.
constexpr size_t kMaxRequestHead = 64 * 1024;

// Compares byte by byte through tolower on unsigned char, so header names match in any letter
// case; strings of different lengths never match.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Only spaces and tabs count as blanks; the view returned points into the caller's text, so that
// text must outlive it.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Waits until the socket can be read (or written); false when the server stops or select fails.
bool WaitReady(SOCKET socket, bool forWriting, const std::atomic<bool>& stopping) {
  while (!stopping) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // select waits at most this long per round, and then the loop checks the stop flag again.
    timeval wait{0, kPollMicroseconds};
    const int ready = forWriting ? ::select(0, nullptr, &set, nullptr, &wait) : ::select(0, &set, nullptr, nullptr, &wait);
    if (ready > 0) return true;
    // A select error ends the wait; zero only means the poll interval ran out, so the loop goes
    // round again.
    if (ready < 0) return false;
  }
  return false;
}

bool SendAll(SOCKET socket, std::string_view data, const std::atomic<bool>& stopping) {
  while (!data.empty()) {
    // Each send gets at most 1 MiB, which keeps the size within int; a partial send drops the
    // bytes that went and loops for the rest.
    const int piece = static_cast<int>(std::min<size_t>(data.size(), 1 << 20));
    const int sent = ::send(socket, data.data(), piece, 0);
    if (sent > 0) {
      data.remove_prefix(static_cast<size_t>(sent));
    } else if (sent == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      // A full send buffer on the non-blocking socket waits for writability instead of spinning; a
      // stop or a select failure gives up.
      if (!WaitReady(socket, true, stopping)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// Reads up to the blank line that ends a request head; bytes after it stay in `pending`.
bool ReadRequestHead(SOCKET socket, std::string& pending, std::string& head, const std::atomic<bool>& stopping) {
  for (;;) {
    // Checked before each read, so a second request already buffered behind the first is parsed
    // without touching the socket.
    const size_t end = pending.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The head keeps its closing CR LF CR LF; anything after it, such as the start of a
      // pipelined request, stays in pending for the next call.
      head = pending.substr(0, end + 4);
      pending.erase(0, end + 4);
      return true;
    }
    if (pending.size() > kMaxRequestHead || !WaitReady(socket, false, stopping)) return false;
    char block[4096];
    const int got = ::recv(socket, block, sizeof(block), 0);
    if (got > 0)
      pending.append(block, static_cast<size_t>(got));
    else if (got == 0 || ::WSAGetLastError() != WSAEWOULDBLOCK)
      return false;
  }
}

// Silence: waits until the client closes the connection or the server stops,
// reading and dropping whatever the client sends.
void WaitForClientClose(SOCKET socket, const std::atomic<bool>& stopping) {
  while (WaitReady(socket, false, stopping)) {
    char block[4096];
    const int got = ::recv(socket, block, sizeof(block), 0);
    // Returns on the client's orderly close or on any error but WSAEWOULDBLOCK; all data received
    // meanwhile is discarded.
    if (got == 0 || (got < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) return;
  }
}

// Splits the head at CR LF. The first line gives method, target and path, and each later line up
// to the empty one goes to lines unchanged. Example: "GET /a?x=1 HTTP/1.1" gives method GET,
// target /a?x=1 and path /a.
HttpRequestRecord ParseRequest(const std::string& head) {
  HttpRequestRecord record;
  record.head = head;
  size_t lineStart = 0;
  bool first = true;
  while (lineStart < head.size()) {
    const size_t lineEnd = head.find("\r\n", lineStart);
    // The empty line before the final CR LF, or a line without CR LF, ends parsing.
    if (lineEnd == std::string::npos || lineEnd == lineStart) break;
    const std::string line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 2;
    if (first) {
      first = false;
      const size_t space1 = line.find(' ');
      // With no first space the search starts at the line's end and finds nothing, leaving the
      // whole line as method and target empty.
      const size_t space2 = line.find(' ', space1 == std::string::npos ? line.size() : space1 + 1);
      record.method = line.substr(0, space1);
      // Without a second space, the npos length takes the target to the end of the line.
      if (space1 != std::string::npos) record.target = line.substr(space1 + 1, space2 - space1 - 1);
      record.path = record.target.substr(0, record.target.find('?'));
      continue;
    }
    record.lines.push_back(line);
  }
  return record;
}

// Only the statuses this server produces itself have a phrase; any other route status goes out
// with the word Status.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Marks an open-ended range; as the largest size_t it also makes std::min pick the body's last
// index.
constexpr size_t kToTheEnd = static_cast<size_t>(-1);

// Accepts only ASCII digits, so signs, blanks and an empty text fail; value is written as it goes
// even when false is returned.
bool ParseDigits(std::string_view text, size_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return true;
}

// The N and M of "bytes=N-" (M kToTheEnd) or "bytes=N-M"; false when there is no usable range.
bool ParseRange(std::string_view value, size_t& start, size_t& last) {
  value = Trim(value);
  if (value.substr(0, 6) != "bytes=") return false;
  value.remove_prefix(6);
  const size_t dash = value.find('-');
  if (dash == 0 || dash == std::string_view::npos || !ParseDigits(value.substr(0, dash), start)) return false;
  last = kToTheEnd;
  return dash + 1 == value.size() || (ParseDigits(value.substr(dash + 1), last) && last >= start);
}

}  // namespace

// Returns the first line whose trimmed name before the first colon matches; lines without a colon
// are skipped. The value is everything after that colon, trimmed, so "Host: a:1" gives "a:1".
std::string HttpRequestRecord::Header(std::string_view name) const {
  for (const std::string& line : lines) {
    const size_t colon = line.find(':');
    if (colon != std::string::npos && EqualsIgnoringCase(Trim(std::string_view(line).substr(0, colon)), name))
      return std::string(Trim(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// Needed beside Header because a line that is present with an empty value also yields an empty
// string.
bool HttpRequestRecord::HasHeader(std::string_view name) const {
  return std::any_of(lines.begin(), lines.end(), [name](const std::string& line) {
    const size_t colon = line.find(':');
    return colon != std::string::npos && EqualsIgnoringCase(Trim(std::string_view(line).substr(0, colon)), name);
  });
}

// Any failure returns early with m_port 0 and no accept thread, which is what listening() reports;
// the destructor copes because the thread is then not joinable.
HttpTestServer::HttpTestServer(LoopbackFamily family) : m_family(family) {
  WSADATA data;
  // Winsock counts starts, so each server pairs its own successful start with one WSACleanup in
  // the destructor.
  m_winsockStarted = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  const bool v6 = family == LoopbackFamily::kIpv6;
  m_listener.reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!m_listener) return;
  // The port stays 0 so the system picks a free one, which getsockname reads back below.
  sockaddr_storage address{};
  int length = 0;
  if (v6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&address);
    in4->sin_family = AF_INET;
    in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  // bind takes the length by value while getsockname rewrites length, so the original is kept
  // apart.
  const int bound = length;
  // Non-blocking, so accept after select cannot hang if the connection vanished in between;
  // accepted sockets inherit the mode.
  u_long nonBlocking = 1;
  if (::bind(m_listener.get(), reinterpret_cast<sockaddr*>(&address), bound) != 0 ||
      ::listen(m_listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::ioctlsocket(m_listener.get(), FIONBIO, &nonBlocking) != 0)
    return;
  // Set only after every step succeeded, so a nonzero port means the listener is ready.
  m_port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  // Started last, once m_listener and m_port are final, since the thread reads both.
  m_acceptThread = std::thread([this] { AcceptLoop(); });
}

// The accept thread is joined first, so no connection thread can be added while the list is taken;
// each connection thread sees m_stopping within one poll and returns.
HttpTestServer::~HttpTestServer() {
  m_stopping = true;
  if (m_acceptThread.joinable()) m_acceptThread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    // Swapped out under the lock and joined outside it, because connection threads lock m_mutex in
    // Answer and would block while the destructor held it.
    threads.swap(m_connectionThreads);
  }
  for (std::thread& thread : threads) thread.join();
  m_listener.reset();  // before Winsock ends
  if (m_winsockStarted) ::WSACleanup();
}

std::wstring HttpTestServer::BaseUrl() const {
  // An IPv6 literal must be bracketed in a URL so its colons are not read as the port separator.
  return (m_family == LoopbackFamily::kIpv6 ? L"http://[::1]:" : L"http://127.0.0.1:") + std::to_wstring(m_port);
}

std::string HttpTestServer::BaseUrlUtf8() const {
  return (m_family == LoopbackFamily::kIpv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(m_port);
}

std::wstring HttpTestServer::Url(std::string_view path) const {
  return BaseUrl() + std::wstring(path.begin(), path.end());  // paths in tests are ASCII
}

void HttpTestServer::Serve(const std::string& path, std::string body, int status) {
  HttpRoute route;
  route.status = status;
  route.body = std::move(body);
  Route(path, std::move(route));
}

void HttpTestServer::Route(const std::string& path, HttpRoute route) {
  // The route becomes a shared const copy, so a request that has already taken it keeps answering
  // from it even if the path is replaced or removed meanwhile.
  auto shared = std::make_shared<const HttpRoute>(std::move(route));
  std::lock_guard lock(m_mutex);
  m_routes[path] = std::move(shared);
}

void HttpTestServer::Remove(const std::string& path) {
  std::lock_guard lock(m_mutex);
  m_routes.erase(path);
}

std::vector<HttpRequestRecord> HttpTestServer::Requests() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy, so the caller can read it while connection threads keep appending.
  return m_requests;
}

size_t HttpTestServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_requestsPerPath.find(path);
  return found == m_requestsPerPath.end() ? 0 : found->second;
}

size_t HttpTestServer::BodyBytesSent(const std::string& path) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_bodyBytesPerPath.find(path);
  return found == m_bodyBytesPerPath.end() ? 0 : found->second;
}

// Woken by Answer after each recorded request; the predicate guards against spurious wakes and
// returns true at once when enough requests are already in.
bool HttpTestServer::WaitForRequests(size_t count, unsigned milliseconds) const {
  std::unique_lock lock(m_mutex);
  return m_requestArrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                  [&] { return m_requests.size() >= count; });
}

// Ends when the server stops or select fails; each accepted socket moves into its own thread,
// which is kept under the lock for the destructor to join.
void HttpTestServer::AcceptLoop() {
  while (WaitReady(m_listener.get(), false, m_stopping)) {
    UniqueSocket connection(::accept(m_listener.get(), nullptr, nullptr));
    // A failed accept is skipped and the loop waits again.
    if (!connection) continue;
    ++m_connections;
    std::lock_guard lock(m_mutex);
    m_connectionThreads.emplace_back(
        [this, owned = std::move(connection)]() mutable { ServeConnection(std::move(owned)); });
  }
}

// The socket is owned here and closes when the loop ends: on the peer's close, a stop, a head that
// never completes, or Answer asking to close.
void HttpTestServer::ServeConnection(UniqueSocket connection) {
  const SOCKET socket = connection.get();
  u_long nonBlocking = 1;
  // An accepted socket inherits the listener's non-blocking mode; this only
  // makes sure of it, and a socket that stays blocking still serves.
  (void)::ioctlsocket(socket, FIONBIO, &nonBlocking);
  std::string pending;
  std::string head;
  size_t served = 0;
  while (ReadRequestHead(socket, pending, head, m_stopping)) {
    HttpRequestRecord request = ParseRequest(head);
    // Counts from 0, so the second request on a kept-alive connection gets 1.
    request.onConnection = served++;
    if (!Answer(socket, request)) break;
  }
}

void HttpTestServer::RefuseUnlessVia(std::string mark) {
  std::lock_guard lock(m_mutex);
  m_requiredVia = std::move(mark);
}

size_t HttpTestServer::RefusedCount() const {
  std::lock_guard lock(m_mutex);
  return m_refused;
}

// Returns whether the connection may carry another request. Shared state is touched in two short
// locked sections; sending and pacing run unlocked, so other connections and the test's queries
// are not held up.
bool HttpTestServer::Answer(SOCKET socket, const HttpRequestRecord& request) {
  {
    std::lock_guard lock(m_mutex);
    // A refused request returns before it is recorded, so Requests, RequestCount and waiters never
    // see it.
    if (!m_requiredVia.empty() && request.Header("Via").find(m_requiredVia) == std::string::npos) {
      ++m_refused;
      return false;  // the connection closes unanswered
    }
  }
  std::shared_ptr<const HttpRoute> route;
  size_t index = 0;
  size_t rangeIndex = 0;
  size_t rangeStart = 0;
  size_t rangeLast = kToTheEnd;
  // Parsed before the lock so the locked section stays short; If-Range may still clear ranged
  // below.
  bool ranged = ParseRange(request.Header("Range"), rangeStart, rangeLast);
  std::optional<HttpFault> rangeFault;
  {
    std::lock_guard lock(m_mutex);
    m_requests.push_back(request);
    // index is this request's zero-based place among requests for its path and picks
    // faults[index]; rangeIndex does the same among range requests and picks rangeAnswers.
    index = m_requestsPerPath[request.path]++;
    if (ranged) rangeIndex = m_rangeRequestsPerPath[request.path]++;
    const auto found = m_routes.find(request.path);
    if (found != m_routes.end()) route = found->second;
    // Only closed ranges take part. The first one fixes the faulty start, and later ones from that
    // start take sameRangeFaults in turn; another start falls back to faults. Example with two
    // faults: bytes=0-99 gets the first, bytes=50-99 none of them, and bytes=0-49 the second.
    if (route && ranged && rangeLast != kToTheEnd && !route->sameRangeFaults.empty()) {
      const size_t faultyStart = m_faultyRangeStart.try_emplace(request.path, rangeStart).first->second;
      size_t& used = m_sameRangeFaultsUsed[request.path];
      if (rangeStart == faultyStart && used < route->sameRangeFaults.size()) rangeFault = route->sameRangeFaults[used++];
    }
  }
  // Runs after the counters, so a range request whose If-Range matches nothing still counts for
  // rangeAnswers while it gets the whole body.
  if (ranged && route && request.HasHeader("If-Range")) {
    const std::string validator = request.Header("If-Range");
    ranged = (!route->etag.empty() && validator == route->etag) ||
             (!route->lastModified.empty() && validator == route->lastModified);
  }
  // Notified after the lock is released; a woken waiter then finds this request in m_requests.
  m_requestArrived.notify_all();

  // An unknown path is recorded and counted like any other, then gets the 404 and keeps the
  // connection open.
  if (!route) {
    static const std::string kNotFound = "<html><body>404 Not Found</body></html>";
    const std::string answer = "HTTP/1.1 404 Not Found\r\nServer: trellan-test\r\nContent-Length: " +
                               std::to_string(kNotFound.size()) + "\r\nConnection: keep-alive\r\n\r\n" + kNotFound;
    return SendAll(socket, answer, m_stopping);
  }

  // A same-range fault wins over faults[index]; past the end of faults the request is answered
  // normally.
  const HttpFault fault =
      rangeFault ? *rangeFault : index < route->faults.size() ? route->faults[index] : HttpFault{};
  // Returning false after the client closes makes ServeConnection drop the socket.
  if (fault.kind == HttpFault::Kind::kNoAnswer) {
    WaitForClientClose(socket, m_stopping);
    return false;
  }

  int status = route->status;
  std::string_view body = route->body;
  std::string contentRange;
  // Range handling applies only when the route's status is 200; answers with other statuses ignore
  // the Range line.
  if (ranged && status == 200) {
    const size_t size = route->body.size();
    const RangeAnswer answer =
        rangeIndex < route->rangeAnswers.size() ? route->rangeAnswers[rangeIndex] : route->rangeAnswer;
    switch (answer) {
      case RangeAnswer::kHonour:
        if (rangeStart >= size) {
          status = 416;
          body = {};
          contentRange = "bytes */" + std::to_string(size);
        } else {
          const size_t last = std::min(rangeLast, size - 1);
          status = 206;
          body = body.substr(rangeStart, last + 1 - rangeStart);
          contentRange = "bytes " + std::to_string(rangeStart) + "-" + std::to_string(last) + "/" + std::to_string(size);
        }
        break;
      case RangeAnswer::kIgnore:
        break;
      case RangeAnswer::kWrongContentRange:
        status = 206;
        // The body stays whole while the line claims a range from 0.
        contentRange = "bytes 0-" + std::to_string(size - 1) + "/" + std::to_string(size);
        break;
      case RangeAnswer::kNoContentRange:
        status = 206;
        // The same slice as kHonour, but a start past the end gives an empty 206 rather than 416.
        body = rangeStart >= size ? std::string_view() : body.substr(rangeStart, std::min(rangeLast, size - 1) + 1 - rangeStart);
        break;
      case RangeAnswer::kServiceUnavailable: {
        static const std::string kUnavailable = "<html><body>503 Service Unavailable</body></html>";
        status = 503;
        // body views a static string, so it stays valid after this block.
        body = kUnavailable;
        break;
      }
    }
  }

  // A raw head replaces everything built below, Content-Range and Content-Length included, and is
  // sent unchanged.
  std::string head = route->rawHead;
  if (head.empty()) {
    head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\nServer: trellan-test\r\n";
    if (!contentRange.empty()) head += "Content-Range: " + contentRange + "\r\n";
    if (!route->etag.empty()) head += "ETag: " + route->etag + "\r\n";
    if (!route->lastModified.empty()) head += "Last-Modified: " + route->lastModified + "\r\n";
    head += route->extraHeaders;
    if (route->headerPadding > 0) head += "X-Padding: " + std::string(route->headerPadding, 'p') + "\r\n";
    if (route->sendContentLength) {
      head += "Content-Length: " +
              (route->contentLengthText.empty() ? std::to_string(body.size()) : route->contentLengthText) + "\r\n";
    }
    head += "Connection: keep-alive\r\n\r\n";
  }
  if (!SendAll(socket, head, m_stopping)) return false;

  const bool breaks = fault.kind == HttpFault::Kind::kCloseAfter || fault.kind == HttpFault::Kind::kStallAfter;
  // A fault cuts the body to afterBytes; an afterBytes beyond the body leaves it whole.
  if (breaks) body = body.substr(0, std::min(fault.afterBytes, body.size()));
  // Without pacing the whole body is a single piece.
  const size_t pace = route->paceBytes > 0 ? route->paceBytes : body.size();
  while (!body.empty()) {
    const std::string_view piece = body.substr(0, pace);
    if (!SendAll(socket, piece, m_stopping)) return false;
    {
      std::lock_guard lock(m_mutex);
      // Counted after each piece goes out, so BodyBytesSent grows during a paced transfer; the
      // bytes of a failed send are not counted.
      m_bodyBytesPerPath[request.path] += piece.size();
    }
    body.remove_prefix(piece.size());
    // No pause follows the last piece.
    if (!body.empty() && route->paceMilliseconds > 0) ::Sleep(route->paceMilliseconds);
  }
  if (fault.kind == HttpFault::Kind::kCloseAfter) return false;
  if (fault.kind == HttpFault::Kind::kStallAfter) {
    WaitForClientClose(socket, m_stopping);
    return false;
  }
  // Trailing bytes are not counted in BodyBytesSent.
  if (!route->trailingBytes.empty() && !SendAll(socket, route->trailingBytes, m_stopping)) return false;
  // Keep-alive is the default: true lets ServeConnection read the next request on this connection.
  return !route->closeAfterResponse;
}

// Binds a loopback socket to port 0 without listening and reads back the port it got; the socket
// closes on return, so nothing listens on that port afterwards.
unsigned ClosedLoopbackPort() {
  UniqueSocket probe(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  if (!probe || ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return 0;
  return ntohs(address.sin_port);
}

std::wstring RefusingBaseUrl() {
  const unsigned port = ClosedLoopbackPort();
  return L"http://127.0.0.1:" + std::to_wstring(port == 0 ? 1 : port);  // port 1: nothing listens there either
}

}  // namespace trellan::testkit
