#pragma once
// The program's own HTTP/1.1 client. One object drives one TCP connection at
// a time: a hand-built GET request, the response header, then the body in
// blocks the caller sizes. Connections are never reused.
//
// Per attempt the caller runs: Reset, BuildRequest, CreateSocket, Connect,
// SendRequest (which reads the header), SetRecvTimeout, then checks
// HeaderComplete, GetStatusCode, GetContentLength, and calls Receive until the
// body is complete or a receive fails; then Close. SetRoute, before
// BuildRequest, names the URL's scheme and the proxy (net/system_proxy.h);
// Connect takes the scheme as well.
//
// The transport under it: every address of the host in turn (IPv6 and IPv4,
// net/address_connect.h), a proxy's tunnel for HTTPS, and for an https://
// address TLS (net/tls_channel.h), which SendRequest and Receive go through
// unseen by the caller.
//
// Threads: one thread (the download worker) uses the object; only Abort and
// ClearAbort may be called from another thread.
#include <winsock2.h>

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/address_connect.h"
#include "net/system_proxy.h"
#include "net/tls_channel.h"
#include "net/url_parts.h"
#include "support/unique_handle.h"

namespace trellan {

class CHttpSocket {
 public:
  static constexpr size_t kRequestCapacity = 1024;  // request text plus its terminating NUL
  static constexpr size_t kHeaderCapacity = 1024;   // response header bytes
  static constexpr unsigned long kDefaultRecvTimeoutMs = 10'000;

  CHttpSocket();
  virtual ~CHttpSocket();
  CHttpSocket(const CHttpSocket&) = delete;
  CHttpSocket& operator=(const CHttpSocket&) = delete;

  // Forgets the previous request and response. Call it only with no connection open.
  void Reset();

  // How later requests reach the server: straight (the default) or through
  // `proxy`. Through a proxy, a kHttp request names the absolute URL in its
  // request line and goes to the proxy; for kHttps, Connect asks the proxy for
  // a tunnel (CONNECT) and runs TLS with the server through it. Reset keeps it.
  void SetRoute(UrlScheme scheme, ProxyEndpoint proxy);

  // Writes the request text: "GET path HTTP/1.1", "Host:host" (":port" added
  // when port is not 0), "Accept:*/*", the User-Agent and Connection lines, and
  // "Range: bytes=<startOffset>-" when startOffset is above 0 ("bytes=
  // <startOffset>-<lastOffset>" when lastOffset is given, from offset 0 too),
  // followed by "If-Range: <ifRange>" when ifRange is not empty as well.
  // Returns the text and stores its length in bytes, or returns nullptr
  // (length 0) when it would not fit in kRequestCapacity or lastOffset is
  // below startOffset; nothing is ever cut short.
  static constexpr uint32_t kToTheEnd = 0xFFFF'FFFF;
  const char* BuildRequest(const std::string& host, unsigned port, const std::string& path, uint32_t startOffset,
                           int& length, std::string_view ifRange = {}, uint32_t lastOffset = kToTheEnd);

  // Readies a connection attempt; fails when a connection is open or after
  // Abort. The sockets themselves are made by Connect, one per address tried,
  // each with the receive time-out applied at once, so the header read is
  // bounded too.
  [[nodiscard]] bool CreateSocket();

  // Resolves `host` and connects to its first address that answers on `port`
  // (the scheme's port when 0), each address bounded by the connect
  // time-out; then, for kHttps, runs the TLS handshake and checks the
  // server's certificate. The log names the address used. On failure see
  // TransportFailure.
  [[nodiscard]] bool Connect(const std::string& host, unsigned port, UrlScheme scheme = UrlScheme::kHttp);
  // The time one address may take to accept (4 s by default; tests shorten it).
  void SetConnectTimeoutMs(unsigned long milliseconds) { m_connectTimeoutMs = milliseconds; }

  // Why the last Connect failed.
  enum class TransportFailure {
    kNone,
    kConnect,     // no address answered, or the proxy refused the tunnel
    kTls,         // the TLS handshake or the certificate check failed
    kProxyLogin,  // the proxy asks for credentials (407)
  };
  TransportFailure LastTransportFailure() const { return m_transportFailure; }
  // For the install log: the address tried and why it failed, or why TLS refused.
  const std::wstring& TransportFailureText() const { return m_transportFailureText; }

  // Sends the whole request, then reads the response header: up to the blank
  // line that ends it, never past it (no body byte is taken), at most
  // kHeaderCapacity bytes, each receive bounded by the receive time-out.
  // True when the request was sent; see HeaderRead and HeaderComplete.
  [[nodiscard]] bool SendRequest();

  // Sets the receive time-out (SO_RCVTIMEO) of the open socket again.
  [[nodiscard]] bool SetRecvTimeout();
  // The time-out used by later sockets (10 s by default; tests shorten it).
  void SetRecvTimeoutMs(unsigned long milliseconds) { m_recvTimeoutMs = milliseconds; }

  // A header read was done on this connection.
  bool HeaderRead() const { return m_headerRead; }
  // The header read ended at the blank line. A header longer than
  // kHeaderCapacity, or a connection that ended first, leaves it false; the
  // caller must then not take what follows as the body.
  bool HeaderComplete() const { return m_headerComplete; }
  // Bytes stored by the header read; -1 before any.
  int HeaderLength() const { return m_headerLength; }
  std::string_view HeaderText() const;

  // -1 when no header was read; otherwise the three digits after "HTTP/x.y "
  // on the status line, or 0 when the status line does not have that form.
  int GetStatusCode() const;

  // The value of the first header line with this field name (letter case
  // ignored), without the blanks around it. False when there is none.
  bool FindHeaderValue(std::string_view name, std::string& value) const;

  // The Content-Length value text and its length, or -1 (value emptied) when
  // the header has none. Check the text with ParseContentLength.
  int GetContentLength(std::string& value) const;

  // One receive of at most `size` bytes. 0 when not connected. A result of 0
  // or less (closed, failed, timed out, or `size` 0) closes the connection.
  int Receive(char* buffer, int size);
  // The socket error of the last receive that failed (WSAETIMEDOUT for a
  // time-out); 0 when it returned data or the connection had closed.
  int LastReceiveError() const { return m_lastReceiveError; }

  // Closes the connection if one is open; false when closesocket reported an
  // error (the handle is given up either way).
  bool Close();
  bool IsConnected() const { return m_connected; }

  // The answer read last lets its connection carry another request: HTTP/1.1
  // without "Connection: close".
  bool AnswerKeepsConnection() const;
  // On a connection whose last answer was read to its end and kept open:
  // sends the request last built (BuildRequest, no Reset) and reads the new
  // answer's header. False when the connection is gone meanwhile (the caller
  // connects anew) or the header did not come whole.
  [[nodiscard]] bool SendOnOpenConnection();

  // From any thread: shuts the open connection down so that a blocked
  // receive returns at once, and makes CreateSocket fail until ClearAbort.
  void Abort();
  void ClearAbort();

 private:
  bool ReadHeader();
  // One receive from the connection, through TLS when it has it.
  int ReceiveRaw(char* buffer, int size, bool peek, int& error);
  // Asks the connected proxy for a tunnel to host:port; TransportFailure says why not.
  bool OpenTunnel(const std::string& host, unsigned port);

  std::array<char, kRequestCapacity> m_request{};
  std::array<char, kHeaderCapacity> m_header{};
  unsigned m_port = 80;
  bool m_connected = false;
  UniqueSocket m_socket;
  bool m_headerRead = false;
  bool m_headerComplete = false;
  int m_headerLength = -1;
  int m_requestLength = 0;
  unsigned long m_recvTimeoutMs = kDefaultRecvTimeoutMs;
  int m_lastReceiveError = 0;
  bool m_winsockStarted = false;
  unsigned long m_connectTimeoutMs = kDefaultConnectTimeoutMs;
  CTlsChannel m_tls;
  UrlScheme m_routeScheme = UrlScheme::kHttp;
  ProxyEndpoint m_proxy;
  TransportFailure m_transportFailure = TransportFailure::kNone;
  std::wstring m_transportFailureText;

  std::mutex m_abortMutex;  // guards the socket handle's replacement and m_aborted
  bool m_aborted = false;
};

// A plain decimal number (digits only) from 0 to 4 GiB - 1.
[[nodiscard]] bool ParseContentLength(std::string_view text, uint32_t& size);

// "bytes <first>-<last>/<complete length or *>". `total` is -1 for "*".
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  int64_t total = -1;
};
[[nodiscard]] bool ParseContentRange(std::string_view text, ContentRange& range);

}  // namespace trellan
