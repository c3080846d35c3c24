// The loopback server that the download tests (and others) script.
#include "testkit/http_test_server.h"

#include <gtest/gtest.h>

#include <string>

namespace trellan::testkit {
namespace {

// One request on a fresh connection; returns everything the server sent
// until it closed the connection or went quiet for `quietMs`.
std::string Exchange(unsigned short port, const std::string& request, int quietMs = 300) {
  // Uses raw Winsock rather than CHttpSocket, so the server's bytes are seen exactly as sent. If
  // the connect or the full send fails, the answer stays empty.
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  std::string answer;
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
    // The server keeps connections alive, so only this receive time-out ends the loop when the
    // server does not close.
    DWORD timeout = static_cast<DWORD>(quietMs);
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof(timeout));
    char block[65536];
    int got = 0;
    while ((got = ::recv(s, block, sizeof(block), 0)) > 0) answer.append(block, static_cast<size_t>(got));
  }
  ::closesocket(s);
  return answer;
}

// Builds a minimal request. Each extra line must carry its own CR LF, and the final CR LF ends the
// header.
std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost:127.0.0.1\r\n" + extra + "\r\n";
}

class HttpTestServerTest : public testing::Test {
 protected:
  // The tests call socket functions directly, so they start Winsock themselves; TearDown balances
  // the call.
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
    ASSERT_TRUE(m_server.listening());
  }
  void TearDown() override { ::WSACleanup(); }
  HttpTestServer m_server;
};

TEST_F(HttpTestServerTest, ServesBodiesAndRecordsRequests) {
  m_server.Serve("/box/a.dat", "hello");
  m_server.Serve("/box/gone", "nothing here", 404);
  // The route is matched on the path without the query. A request for bytes 1- of the 5-byte body
  // gets a 206 with Content-Range 1-4/5, Content-Length 4 and "ello".
  EXPECT_EQ(Exchange(m_server.Port(), Get("/box/a.dat?x=1", "Range: bytes=1-\r\n")),
            "HTTP/1.1 206 Partial Content\r\nServer: trellan-test\r\nContent-Range: bytes 1-4/5\r\n"
            "Content-Length: 4\r\nConnection: keep-alive\r\n\r\nello");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/box/gone")).substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/other")).substr(0, 22), "HTTP/1.1 404 Not Found");

  // All three requests are recorded, the 404s included. Header lookup ignores case, and lines
  // holds the header lines after the request line, without the blank line.
  const std::vector<HttpRequestRecord> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].target, "/box/a.dat?x=1");
  EXPECT_EQ(requests[0].path, "/box/a.dat");
  EXPECT_EQ(requests[0].Header("range"), "bytes=1-");
  EXPECT_EQ(requests[0].lines, (std::vector<std::string>{"Host:127.0.0.1", "Range: bytes=1-"}));
  EXPECT_FALSE(requests[1].HasHeader("Range"));
  EXPECT_EQ(m_server.RequestCount("/box/a.dat"), 1u);
  EXPECT_EQ(m_server.RequestCount("/missing"), 0u);
}

TEST_F(HttpTestServerTest, ScriptedMisbehaviour) {
  HttpRoute route;
  route.body = "0123456789";
  // As the exchanges show, the faults are used up one per request in order: the first answer is
  // cut after three body bytes, and the second request gets nothing. The range answers then apply
  // in order to the range requests that follow: first a 503, then a 206 that sends the whole body
  // under a wrong Content-Range, after which ranges are served normally. The route also omits
  // Content-Length and appends EXTRA after each full body.
  route.faults = {{HttpFault::Kind::kCloseAfter, 3}, {HttpFault::Kind::kNoAnswer, 0}};
  route.rangeAnswers = {RangeAnswer::kServiceUnavailable, RangeAnswer::kWrongContentRange};
  route.trailingBytes = "EXTRA";
  route.sendContentLength = false;
  m_server.Route("/f", route);
  const std::string head = "HTTP/1.1 200 OK\r\nServer: trellan-test\r\nConnection: keep-alive\r\n\r\n";
  EXPECT_EQ(Exchange(m_server.Port(), Get("/f")), head + "012");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/f")), "");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/f", "Range: bytes=4-\r\n")).substr(0, 32), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/f", "Range: bytes=4-\r\n")),
            "HTTP/1.1 206 Partial Content\r\nServer: trellan-test\r\nContent-Range: bytes 0-9/10\r\n"
            "Connection: keep-alive\r\n\r\n0123456789EXTRA");
  EXPECT_EQ(Exchange(m_server.Port(), Get("/f", "Range: bytes=4-\r\n")),
            "HTTP/1.1 206 Partial Content\r\nServer: trellan-test\r\nContent-Range: bytes 4-9/10\r\n"
            "Connection: keep-alive\r\n\r\n456789EXTRA");
}

}  // namespace
}  // namespace trellan::testkit
