/*
 * Checks CHttpSocket from both ends: the exact request text BuildRequest writes and the inputs it
 * refuses, the standalone Content-Length and Content-Range parsers, and live exchanges with
 * HttpTestServer on loopback. The live tests keep the order the socket needs: Reset, BuildRequest,
 * CreateSocket, Connect, SendRequest and SetRecvTimeout, then header queries and Receive. After an
 * answer that keeps its connection, a further BuildRequest plus SendOnOpenConnection reuses that
 * connection. Abort, called from another thread, breaks off a blocked Receive and makes
 * CreateSocket fail until ClearAbort.
 */
#include "net/http_socket.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/http_test_server.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRoute;
using testkit::HttpTestServer;

// Every built request carries this agent line verbatim between Accept and Connection, so each
// expected text below is assembled around it.
constexpr char kAgent[] = "User-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n";

// One BuildRequest input and the exact text it must produce; ifRange and last default to no
// If-Range line and an open-ended range.
struct RequestCase {
  const char* name;
  std::string host;
  unsigned port;
  std::string path;
  // Offset zero with an open end writes no Range line (NoPortNoRange), but offset zero with a set
  // last byte still writes one (ClosedRangeFromZero).
  uint32_t offset;
  std::string text;
  std::string ifRange = {};
  // kToTheEnd leaves the range open as "bytes=N-"; any other value closes it at that byte,
  // inclusive.
  uint32_t last = CHttpSocket::kToTheEnd;
};

class BuildRequestTest : public testing::TestWithParam<RequestCase> {};

TEST_P(BuildRequestTest, WritesTheRequest) {
  const RequestCase& c = GetParam();
  CHttpSocket socket;
  // Reset first so that nothing from an earlier use of the socket ends up in the text.
  socket.Reset();
  // Starts at -1 so the check below proves BuildRequest set it to the text's byte count.
  int length = -1;
  const char* text = socket.BuildRequest(c.host, c.port, c.path, c.offset, length, c.ifRange, c.last);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), c.text);
  EXPECT_EQ(length, static_cast<int>(c.text.size()));
}

// Port 0 leaves the Host line bare, while a port is appended as host:port. An If-Range line
// follows the Range line only when a validator is given: ClosedRange asks for bytes 1234 to 5677
// with If-Range "e1", while ClosedRangeFromZero passes an empty validator and gets none.
INSTANTIATE_TEST_SUITE_P(
    Lines, BuildRequestTest,
    testing::Values(
        RequestCase{"NoPortNoRange", "download.kavomi.com", 0, "/box/AllTrellan.zip", 0,
                    std::string("GET /box/AllTrellan.zip HTTP/1.1\r\nHost:download.kavomi.com\r\nAccept:*/*\r\n") +
                        kAgent + "Connection:Keep-Alive\r\n\r\n"},
        RequestCase{"PortInHostLine", "127.0.0.1", 8080, "/a.zip", 0,
                    std::string("GET /a.zip HTTP/1.1\r\nHost:127.0.0.1:8080\r\nAccept:*/*\r\n") + kAgent +
                        "Connection:Keep-Alive\r\n\r\n"},
        RequestCase{"Range", "h", 0, "/a.zip", 1234,
                    std::string("GET /a.zip HTTP/1.1\r\nHost:h\r\nAccept:*/*\r\n") + kAgent +
                        "Connection:Keep-Alive\r\nRange: bytes=1234-\r\n\r\n"},
        RequestCase{"RangeBeyond2GiB", "h", 0, "/a.zip", 4294967295u,
                    std::string("GET /a.zip HTTP/1.1\r\nHost:h\r\nAccept:*/*\r\n") + kAgent +
                        "Connection:Keep-Alive\r\nRange: bytes=4294967295-\r\n\r\n"},
        RequestCase{"ClosedRange", "h", 0, "/a.zip", 1234,
                    std::string("GET /a.zip HTTP/1.1\r\nHost:h\r\nAccept:*/*\r\n") + kAgent +
                        "Connection:Keep-Alive\r\nRange: bytes=1234-5677\r\nIf-Range: \"e1\"\r\n\r\n",
                    "\"e1\"", 5677},
        RequestCase{"ClosedRangeFromZero", "h", 0, "/a.zip", 0,
                    std::string("GET /a.zip HTTP/1.1\r\nHost:h\r\nAccept:*/*\r\n") + kAgent +
                        "Connection:Keep-Alive\r\nRange: bytes=0-0\r\n\r\n",
                    "", 0}),
    [](const testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

// The request buffer holds kRequestCapacity - 1 text bytes plus a terminator. fixed is the request
// with an empty path, so "/" plus (capacity - 1 - fixed.size() - 1) letters makes a text of
// exactly capacity - 1 bytes. One more path byte, an added Range line, or a 2000-byte host each
// overflow it, and BuildRequest returns null rather than a cut request.
TEST(BuildRequestLimits, LongRequestsAreRefusedNotCut) {
  CHttpSocket socket;
  int length = -1;
  const std::string fixed = std::string("GET  HTTP/1.1\r\nHost:h\r\nAccept:*/*\r\n") + kAgent + "Connection:Keep-Alive\r\n\r\n";
  const std::string fits = "/" + std::string(CHttpSocket::kRequestCapacity - 1 - fixed.size() - 1, 'p');
  const char* text = socket.BuildRequest("h", 0, fits, 0, length);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(length, static_cast<int>(CHttpSocket::kRequestCapacity - 1));
  EXPECT_EQ(socket.BuildRequest("h", 0, fits + "p", 0, length), nullptr);
  // On refusal the length is set to 0, not left at the previous request's length.
  EXPECT_EQ(length, 0);
  EXPECT_EQ(socket.BuildRequest("h", 0, fits, 5, length), nullptr) << "the Range line must fit too";
  EXPECT_EQ(socket.BuildRequest(std::string(2000, 'h'), 0, "/", 0, length), nullptr);
  // Offset 10 with last byte 9 is refused even though the text would fit.
  EXPECT_EQ(socket.BuildRequest("h", 0, "/", 10, length, {}, 9), nullptr) << "a range that ends before it starts";
}

struct NumberCase {
  const char* text;
  bool valid;
  uint32_t value;
};

// ParseContentLength accepts only plain ASCII digits whose value fits in 32 bits. Leading zeros
// are fine while the value fits (0004294967295), but signs, blanks, a hex prefix, a fraction,
// empty text and anything past 4294967295 are refused.
TEST(ContentLengthText, OnlyPlainDecimalsUpTo4GiBMinus1) {
  const NumberCase cases[] = {{"0", true, 0},           {"1234", true, 1234},     {"4294967295", true, 4294967295u},
                              {"0004294967295", true, 4294967295u},               {"4294967296", false, 0},
                              {"99999999999999999999999", false, 0},              {"-1", false, 0},
                              {"+5", false, 0},         {"", false, 0},           {"12abc", false, 0},
                              {"1 2", false, 0},        {"0x10", false, 0},       {"1.5", false, 0}};
  for (const NumberCase& c : cases) {
    // Seeded with 77 so that the valid "0" case proves the parser wrote the value; on refusal the
    // value is not checked.
    uint32_t value = 77;
    EXPECT_EQ(ParseContentLength(c.text, value), c.valid) << c.text;
    if (c.valid) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ContentRangeText, Parses) {
  struct Case {
    const char* text;
    bool valid;
    ContentRange range;
  };
  const Case cases[] = {{"bytes 100-999/1000", true, {100, 999, 1000}},
                        {" bytes 0-0/1 ", true, {0, 0, 1}},
                        {"bytes 5-9/*", true, {5, 9, -1}},
                        {"bytes 5-9/9", false, {}},
                        {"bytes 9-5/10", false, {}},
                        {"bytes */1000", false, {}},
                        {"items 1-2/3", false, {}},
                        {"bytes 1-2", false, {}},
                        {"bytes -2/3", false, {}},
                        {"", false, {}}};
  for (const Case& c : cases) {
    ContentRange range;
    EXPECT_EQ(ParseContentRange(c.text, range), c.valid) << c.text;
    if (!c.valid) continue;
    EXPECT_EQ(range.first, c.range.first) << c.text;
    EXPECT_EQ(range.last, c.range.last) << c.text;
    EXPECT_EQ(range.total, c.range.total) << c.text;
  }
}

// One connection to a scripted server, up to the header read.
class HttpSocketTest : public testing::Test {
 protected:
  // Every test here needs a server already listening, so a failed bind stops the test before any
  // socket is opened.
  void SetUp() override { ASSERT_TRUE(m_server.listening()); }

  // The calls short-circuit, so the first step that fails ends the sequence and Open returns
  // false. The time-out is handed over before the socket exists, and SetRecvTimeout comes last,
  // once connected. With offset 0 and an open end, the request carries no Range line.
  bool Open(const std::string& path, unsigned long timeoutMs = 5000) {
    m_socket.Reset();
    m_socket.SetRecvTimeoutMs(timeoutMs);
    int length = 0;
    return m_socket.BuildRequest("127.0.0.1", m_server.Port(), path, 0, length) && m_socket.CreateSocket() &&
           m_socket.Connect("127.0.0.1", m_server.Port()) && m_socket.SendRequest() && m_socket.SetRecvTimeout();
  }

  // Reads in blocks of `block` bytes until Receive returns zero or less, which covers both a
  // closed connection and a receive time-out.
  std::string ReceiveAll(int block) {
    std::string bytes;
    std::string buffer(static_cast<size_t>(block), '\0');
    int got = 0;
    while ((got = m_socket.Receive(buffer.data(), block)) > 0) bytes.append(buffer.data(), static_cast<size_t>(got));
    return bytes;
  }

  HttpTestServer m_server;
  CHttpSocket m_socket;
};

TEST_F(HttpSocketTest, HeaderReadStopsAtTheBlankLine) {
  HttpRoute route;
  route.body = "BODY-BYTES";
  route.closeAfterResponse = true;
  // The X-Original-Content-Length field ends in Content-Length but must not be matched, and the
  // lower-case content-type checks that field names match regardless of case.
  route.extraHeaders = "X-Original-Content-Length: 99\r\ncontent-type: application/zip\r\n";
  m_server.Route("/f.zip", route);
  ASSERT_TRUE(Open("/f.zip"));
  EXPECT_TRUE(m_socket.HeaderRead());
  EXPECT_TRUE(m_socket.HeaderComplete());
  EXPECT_EQ(m_socket.GetStatusCode(), 200);
  std::string value;
  // GetContentLength returns the character count of the value text, 2 for "10", and -1 when the
  // field is absent.
  EXPECT_EQ(m_socket.GetContentLength(value), 2);
  EXPECT_EQ(value, "10") << "a field whose name only ends in Content-Length is another field";
  EXPECT_TRUE(m_socket.FindHeaderValue("Content-Type", value));
  EXPECT_EQ(value, "application/zip");
  // The stored header keeps its terminating blank line.
  EXPECT_EQ(m_socket.HeaderText().substr(m_socket.HeaderText().size() - 4), "\r\n\r\n");
  // Reading the body three bytes at a time and getting all ten proves that the header read stopped
  // exactly at the blank line.
  EXPECT_EQ(ReceiveAll(3), "BODY-BYTES") << "no body byte was taken by the header read";
  // Because closeAfterResponse closes the connection, the Receive that sees the close marks the
  // socket as not connected, and later Receives return 0.
  EXPECT_FALSE(m_socket.IsConnected()) << "the closed connection was closed by Receive";
  char byte = 0;
  EXPECT_EQ(m_socket.Receive(&byte, 1), 0);
}

TEST_F(HttpSocketTest, KeptConnectionCarriesTheNextRangeAndAClosingOneDoesNot) {
  HttpRoute kept;
  kept.body = "0123456789";
  m_server.Route("/kept.zip", kept);
  HttpRoute closing = kept;
  closing.extraHeaders = "Connection: close\r\n";
  closing.closeAfterResponse = true;
  m_server.Route("/closing.zip", closing);
  char body[16] = {};
  int length = 0;

  ASSERT_TRUE(Open("/kept.zip"));
  // The first answer is read in full, so the connection is left at a request boundary before it is
  // reused.
  ASSERT_EQ(m_socket.Receive(body, 10), 10);  // the whole answer
  EXPECT_TRUE(m_socket.AnswerKeepsConnection());
  // Offset 2 with last byte 5 asks for bytes 2 to 5 inclusive, which is four bytes: "2345".
  ASSERT_TRUE(m_socket.BuildRequest("127.0.0.1", m_server.Port(), "/kept.zip", 2, length, {}, 5));
  ASSERT_TRUE(m_socket.SendOnOpenConnection());
  // SendOnOpenConnection has read the new answer's header by the time it returns, so the status is
  // already there.
  EXPECT_EQ(m_socket.GetStatusCode(), 206);
  ASSERT_EQ(m_socket.Receive(body, 4), 4);
  EXPECT_EQ(std::string(body, 4), "2345");
  ASSERT_EQ(m_server.Requests().size(), 2u);
  // The server numbers its connections from 1, so the second request being on connection 1 means
  // that no new connection was opened.
  EXPECT_EQ(m_server.Requests()[1].onConnection, 1u) << "the second request came on the first one's connection";
  EXPECT_TRUE(m_socket.Close());

  ASSERT_TRUE(Open("/closing.zip"));
  ASSERT_EQ(m_socket.Receive(body, 10), 10);
  // The Connection: close field alone makes AnswerKeepsConnection false.
  EXPECT_FALSE(m_socket.AnswerKeepsConnection());
  ASSERT_TRUE(m_socket.BuildRequest("127.0.0.1", m_server.Port(), "/closing.zip", 2, length, {}, 5));
  EXPECT_FALSE(m_socket.SendOnOpenConnection()) << "the server closed it: no answer comes on it";
}

TEST_F(HttpSocketTest, HeaderFieldsAsServersWriteThem) {
  struct Case {
    std::string head;
    int status;
    int lengthResult;
    std::string length;
  };
  // Field names match in any case, a missing blank after the colon is accepted and trailing blanks
  // are trimmed. A status is read only from an HTTP/ line with a numeric code, giving 0 for "20x"
  // and for an ICY line. The Content-Length text is returned as sent, so "abc" gives 3, which
  // leaves the number check to ParseContentLength.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", 200, 1, "5"},  // no blank after the colon
      {"HTTP/1.1 200 OK\r\ncontent-length: 5 \r\n\r\n", 200, 1, "5"},
      {"HTTP/1.0 404 Not Found\r\n\r\n", 404, -1, ""},
      {"HTTP/1.1 20x OK\r\nContent-Length: 5\r\n\r\n", 0, 1, "5"},
      {"ICY 200 OK\r\nContent-Length: 5\r\n\r\n", 0, 1, "5"},
      {"HTTP/1.1 206\r\nContent-Length: abc\r\n\r\n", 206, 3, "abc"},
  };
  for (const Case& c : cases) {
    HttpRoute route;
    // rawHead replaces the server's own header with this exact text; the body still follows it.
    route.rawHead = c.head;
    route.body = "hello";
    // The same path is registered again for each case, which replaces the previous case's route.
    m_server.Route("/h", route);
    ASSERT_TRUE(Open("/h"));
    EXPECT_TRUE(m_socket.HeaderComplete()) << c.head;
    EXPECT_EQ(m_socket.GetStatusCode(), c.status) << c.head;
    std::string value;
    EXPECT_EQ(m_socket.GetContentLength(value), c.lengthResult) << c.head;
    EXPECT_EQ(value, c.length) << c.head;
    EXPECT_TRUE(m_socket.Close());
  }
}

TEST_F(HttpSocketTest, HeaderLongerThanItsBufferIsIncomplete) {
  HttpRoute route;
  route.body = "hello";
  // Padding by the full capacity makes the header too long for the buffer. The read fills the
  // buffer to kHeaderCapacity and stops without a blank line, so the header counts as incomplete.
  route.headerPadding = CHttpSocket::kHeaderCapacity;
  m_server.Route("/big", route);
  ASSERT_TRUE(Open("/big"));
  EXPECT_TRUE(m_socket.HeaderRead());
  EXPECT_FALSE(m_socket.HeaderComplete());
  EXPECT_EQ(m_socket.HeaderLength(), static_cast<int>(CHttpSocket::kHeaderCapacity));
}

TEST_F(HttpSocketTest, HeaderReadEndsWhenTheServerSaysNothing) {
  // Closed at once: an empty header. Never answered: the receive time-out ends the read.
  HttpRoute closing;
  closing.faults = {{HttpFault::Kind::kCloseAfter, 0}};
  closing.rawHead = " ";  // nothing useful before the close
  m_server.Route("/closed", closing);
  HttpRoute silent;
  silent.faults = {{HttpFault::Kind::kNoAnswer, 0}};
  m_server.Route("/silent", silent);

  // A 200 ms time-out ends the wait. HeaderRead still succeeds with nothing read: length 0, status
  // 0 rather than the -1 of a socket that has read no header, and no Content-Length.
  ASSERT_TRUE(Open("/silent", 200));
  EXPECT_TRUE(m_socket.HeaderRead());
  EXPECT_FALSE(m_socket.HeaderComplete());
  EXPECT_EQ(m_socket.HeaderLength(), 0);
  EXPECT_EQ(m_socket.GetStatusCode(), 0);
  std::string value;
  EXPECT_EQ(m_socket.GetContentLength(value), -1);
  (void)m_socket.Close();  // checked elsewhere

  // The server sends the single blank of rawHead and closes, so one byte is held and no header is
  // complete.
  ASSERT_TRUE(Open("/closed"));
  EXPECT_FALSE(m_socket.HeaderComplete());
  EXPECT_EQ(m_socket.HeaderLength(), 1);
}

// Checks a socket that was reset but never connected.
TEST_F(HttpSocketTest, StatusBeforeAnyHeaderIsMinusOne) {
  m_socket.Reset();
  EXPECT_EQ(m_socket.GetStatusCode(), -1);
  EXPECT_EQ(m_socket.HeaderLength(), -1);
  char byte = 0;
  EXPECT_EQ(m_socket.Receive(&byte, 1), 0) << "not connected";
  EXPECT_FALSE(m_socket.SendRequest());
}

TEST_F(HttpSocketTest, AbortBreaksOffABlockedReceiveAndLaterSockets) {
  HttpRoute route;
  route.body = std::string(100, 'x');
  // The server sends the first 10 body bytes and then goes silent without closing.
  route.faults = {{HttpFault::Kind::kStallAfter, 10}};
  m_server.Route("/stall", route);
  // The 60 s time-out means that only Abort can end the second Receive within the test.
  ASSERT_TRUE(Open("/stall", 60'000));
  char block[100];
  ASSERT_EQ(m_socket.Receive(block, sizeof(block)), 10);
  std::thread stopper([this] {
    ::Sleep(200);
    m_socket.Abort();
  });
  EXPECT_LE(m_socket.Receive(block, sizeof(block)), 0) << "returns long before the 60 s time-out";
  stopper.join();
  EXPECT_FALSE(m_socket.IsConnected());
  // Reset does not clear the abort, so CreateSocket keeps failing until ClearAbort is called.
  m_socket.Reset();
  EXPECT_FALSE(m_socket.CreateSocket()) << "aborted until cleared";
  m_socket.ClearAbort();
  EXPECT_TRUE(m_socket.CreateSocket());
}

}  // namespace
}  // namespace trellan
