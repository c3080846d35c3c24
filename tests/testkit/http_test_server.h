#pragma once
// A small HTTP/1.1 server for tests, inside the test process: it listens on
// 127.0.0.1 at a port the system picks, answers on threads of its own, and is
// scripted per path. Unknown paths answer 404.
//
//   testkit::HttpTestServer server;
//   server.Serve("/box/BoxConfig/LocalToolList.dat", fileBytes);   // 200 with that body
//   server.Serve("/box/gone.zip", "missing", 404);
//   HttpRoute route;                      // or a whole script for one path:
//   route.body = bytes;
//   route.faults = {{HttpFault::Kind::kCloseAfter, 4096}};   // the first request breaks mid-body
//   server.Route("/box/AllTrellan.zip", route);
//   Start(server.Url("/box/AllTrellan.zip"), ...);
//   server.Requests()  // what arrived, in order, with their header lines
//
// Every answer carries "Connection: keep-alive" and the connection stays open
// after the body until the client closes it (unless closeAfterResponse), as a
// real server does. Routes may be changed while the server runs; a request
// uses the route in force when its head has arrived. The destructor stops
// every connection (stalled ones too) and waits for the server's threads.
#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/unique_handle.h"

namespace trellan::testkit {

// How one request for a path is broken.
struct HttpFault {
  enum class Kind {
    kNone,        // answered normally
    kCloseAfter,  // head and `afterBytes` body bytes, then the connection is closed
    kStallAfter,  // head and `afterBytes` body bytes, then silence until the client closes
    kNoAnswer,    // the request is read and never answered; silence until the client closes
  };
  Kind kind = Kind::kNone;
  size_t afterBytes = 0;
};

// The answer to a request that carries "Range: bytes=N-" or "bytes=N-M".
enum class RangeAnswer {
  kHonour,              // 206, "Content-Range: bytes N-last/size", the body from N (to M)
  kIgnore,              // 200 with the whole body, as if there were no Range line
  kWrongContentRange,   // 206 claiming "bytes 0-last/size" and sending the whole body
  kNoContentRange,      // 206 and the body from N (to M), without a Content-Range line
  kServiceUnavailable,  // 503 with a short HTML body
};

// The script for one path.
struct HttpRoute {
  int status = 200;  // of answers to requests without a Range line
  std::string body;

  bool sendContentLength = true;
  std::string contentLengthText;  // sent instead of the true length when not empty ("abc", "-1", "0"...)
  std::string extraHeaders;       // more header lines, each ending with CR LF, before Content-Length
  size_t headerPadding = 0;       // adds an "X-Padding:" line of this many characters before Content-Length
  std::string rawHead;            // when not empty: sent as the whole response head instead (the body follows)

  // Validators: sent as "ETag" and "Last-Modified" lines when not empty. A
  // range request with an "If-Range" line that matches neither (or a route
  // without either) is answered as if it had no Range line, as a server
  // does when the file has changed.
  std::string etag;
  std::string lastModified;

  RangeAnswer rangeAnswer = RangeAnswer::kHonour;
  std::vector<RangeAnswer> rangeAnswers;  // the i-th range request answers rangeAnswers[i]; later ones rangeAnswer

  std::vector<HttpFault> faults;  // faults[i] applies to the i-th request for this path; later ones are answered
  // Faults for one range: the first range request with an end ("bytes=N-M")
  // and every later one from the same N get these in turn (instead of `faults`).
  std::vector<HttpFault> sameRangeFaults;
  std::string trailingBytes;      // sent right after the body, on the same connection
  bool closeAfterResponse = false;

  // Pacing, for transfers that must last a while: after every `paceBytes`
  // body bytes the server pauses `paceMilliseconds`. 0 sends at full speed.
  size_t paceBytes = 0;
  unsigned paceMilliseconds = 0;
};

// One request as received.
struct HttpRequestRecord {
  std::string head;    // the request line and header lines, up to and including the blank line
  std::string method;  // "GET"
  std::string target;  // as sent, with any query
  std::string path;    // target without the query
  size_t onConnection = 0;  // how many requests its connection carried before it
  // The value of the first header line with this name (letter case ignored),
  // without the blanks around it; empty when there is none (see HasHeader).
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // The header lines exactly as sent ("Host:127.0.0.1:5000"), in order.
  std::vector<std::string> lines;
};

// The loopback address the server listens on.
enum class LoopbackFamily {
  kIpv4,  // 127.0.0.1
  kIpv6,  // ::1 only: a client that tries IPv4 alone cannot reach it
};

class HttpTestServer {
 public:
  explicit HttpTestServer(LoopbackFamily family = LoopbackFamily::kIpv4);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // False when the server could not listen (the tests then fail on their own).
  bool listening() const { return m_port != 0; }
  unsigned short Port() const { return m_port; }
  // "http://127.0.0.1:<port>" (or "http://[::1]:<port>"), no trailing slash.
  std::wstring BaseUrl() const;
  std::string BaseUrlUtf8() const;  // the same text, for Location lines and request checks
  // BaseUrl() + path (path starts with "/").
  std::wstring Url(std::string_view path) const;

  // 200 (or `status`) with `body` and a correct Content-Length for `path`.
  void Serve(const std::string& path, std::string body, int status = 200);
  void Route(const std::string& path, HttpRoute route);
  void Remove(const std::string& path);

  // Every request received so far, in arrival order.
  std::vector<HttpRequestRecord> Requests() const;
  // How many requests for `path` arrived (query ignored).
  size_t RequestCount(const std::string& path) const;
  // Waits until at least `count` requests in all have arrived; false on time-out.
  bool WaitForRequests(size_t count, unsigned milliseconds) const;
  // Body bytes sent for `path` so far, over all its requests.
  size_t BodyBytesSent(const std::string& path) const;
  // From now on, a request whose "Via" line does not contain `mark` (one that
  // did not come through that proxy) is refused: its connection is closed
  // without an answer and it is not recorded. An empty mark ends this.
  void RefuseUnlessVia(std::string mark);
  // Requests refused so.
  size_t RefusedCount() const;

  // Connections the server has accepted so far.
  size_t ConnectionCount() const { return m_connections.load(); }

 private:
  void AcceptLoop();
  void ServeConnection(UniqueSocket socket);
  bool Answer(SOCKET socket, const HttpRequestRecord& request);

  UniqueSocket m_listener;
  unsigned short m_port = 0;
  LoopbackFamily m_family;
  bool m_winsockStarted = false;
  std::atomic<bool> m_stopping{false};
  std::atomic<size_t> m_connections{0};
  std::thread m_acceptThread;

  mutable std::mutex m_mutex;  // guards everything below
  mutable std::condition_variable m_requestArrived;
  std::map<std::string, std::shared_ptr<const HttpRoute>> m_routes;
  std::map<std::string, size_t> m_requestsPerPath;
  std::map<std::string, size_t> m_rangeRequestsPerPath;
  std::map<std::string, size_t> m_faultyRangeStart;     // the N of sameRangeFaults, once known
  std::map<std::string, size_t> m_sameRangeFaultsUsed;
  std::map<std::string, size_t> m_bodyBytesPerPath;
  std::vector<HttpRequestRecord> m_requests;
  std::string m_requiredVia;
  size_t m_refused = 0;
  std::vector<std::thread> m_connectionThreads;
};

// A loopback port nothing listens on: one the system just gave out and took
// back; 0 when none could be had.
unsigned ClosedLoopbackPort();

// A server address nothing answers on ("http://127.0.0.1:<port>", no
// slash): ClosedLoopbackPort, or port 1 when there was none.
std::wstring RefusingBaseUrl();

}  // namespace trellan::testkit
