// Downloads through a real proxy (tinyproxy from tests/fixtures/net-servers):
// plain HTTP with the absolute URL, HTTPS through a tunnel, a resume through
// the proxy, and a proxy that asks for credentials. And how the system's
// proxy list and bypass list are read.
#include "net/system_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "support/install_log.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/net_servers.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRoute;
using testkit::NetServers;

// One PickProxy row: the proxy list as the system holds it, the scheme being fetched, whether a
// proxy should be picked, and the host and port expected when one is.
struct PickCase {
  const wchar_t* list;
  UrlScheme scheme;
  bool found;
  const char* host;
  unsigned port;
};

// The rows expect a bare entry to serve both schemes, a scheme's own "scheme=" entry to win over a
// common one in any order and any case, blanks or semicolons to split entries, a missing port to
// give 80, and a bracketed IPv6 host to come back without brackets. A scheme prefix and trailing
// slash are dropped. Port 99999, an empty list, or a list naming only another scheme gives no
// proxy.
TEST(PickProxy, TheSchemesOwnEntryElseTheCommonOne) {
  const PickCase cases[] = {
      {L"proxy.corp:8080", UrlScheme::kHttp, true, "proxy.corp", 8080},
      {L"proxy.corp:8080", UrlScheme::kHttps, true, "proxy.corp", 8080},
      {L"http=a:1;https=b:2", UrlScheme::kHttp, true, "a", 1},
      {L"http=a:1;https=b:2", UrlScheme::kHttps, true, "b", 2},
      {L"HTTPS=b:2 common:3", UrlScheme::kHttps, true, "b", 2},
      {L"common:3;https=b:2", UrlScheme::kHttps, true, "b", 2},
      {L"ftp=f:21", UrlScheme::kHttp, false, "", 0},
      {L"http://proxy.corp:3128/", UrlScheme::kHttp, true, "proxy.corp", 3128},
      {L"proxy.corp", UrlScheme::kHttp, true, "proxy.corp", 80},
      {L"[::1]:3128", UrlScheme::kHttps, true, "::1", 3128},
      {L"first:1 second:2", UrlScheme::kHttp, true, "first", 1},  // blanks separate entries; the first serves
      {L"proxy.corp:99999", UrlScheme::kHttp, false, "", 0},
      {L"", UrlScheme::kHttp, false, "", 0},
  };
  for (const PickCase& c : cases) {
    ProxyEndpoint proxy;
    EXPECT_EQ(PickProxy(c.list, c.scheme, proxy), c.found) << testing::PrintToString(std::wstring(c.list));
    // When no proxy is expected, whatever the endpoint holds is not checked.
    if (!c.found) continue;
    EXPECT_EQ(proxy.host, c.host) << testing::PrintToString(std::wstring(c.list));
    EXPECT_EQ(proxy.port, c.port) << testing::PrintToString(std::wstring(c.list));
  }
}

// The rows expect "<local>" to match a name without a dot but not a dotted one. A "*" pattern
// matches regardless of case and must reach the host's end, so a host that only contains the
// pattern followed by more is not bypassed. A scheme prefix in an entry is ignored, and an empty
// list bypasses nothing.
TEST(ProxyBypassed, PatternsAndLocalNames) {
  struct Case {
    const wchar_t* list;
    const wchar_t* host;
    bool bypassed;
  };
  const Case cases[] = {{L"<local>", L"intranet", true},
                        {L"<local>", L"download.kavomi.com", false},
                        {L"*.kavomi.com", L"download.KAVOMI.com", true},
                        {L"*.kavomi.com", L"kavomi.com.evil", false},
                        {L"10.*;192.168.*", L"192.168.1.5", true},
                        {L"10.* 192.168.*", L"172.16.0.1", false},
                        {L"http://mirror.example", L"mirror.example", true},
                        {L"", L"anything", false}};
  for (const Case& c : cases)
    EXPECT_EQ(ProxyBypassed(c.list, c.host), c.bypassed) << testing::PrintToString(std::wstring(c.list) + L" / " + c.host);
}

// TestProxy reads this port at each call, so UseProxy must set it before a download starts;
// switching proxies mid-test means setting it again.
unsigned g_proxyPort = 0;
// The proxyFor hook ignores the URL and names the loopback proxy on g_proxyPort. It sets how to
// the text the log is expected to show in brackets after the endpoint.
ProxyEndpoint TestProxy(const std::wstring&, std::wstring& how) {
  how = L"the test's proxy";
  return ProxyEndpoint{"127.0.0.1", g_proxyPort};
}

class ProxyDownloadTest : public testkit::LoggedDownloadTest {
 protected:
  // The test CA is trusted once for the whole suite; only the HTTPS test asserts that it worked,
  // so plain HTTP tests still run if it did not.
  static void SetUpTestSuite() { s_trusted = NetServers::TrustTestCa(); }

  void SetUp() override {
    ASSERT_TRUE(m_net.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
    SetUpScheduler(600'000);
    // Every test starts on the plain proxy; the credentials test switches by calling UseProxy
    // again.
    UseProxy(m_net.ProxyPort());
    OpenLog();
  }

  void UseProxy(unsigned port) {
    g_proxyPort = port;
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveTimeoutMs = 10'000;
    settings.proxyFor = &TestProxy;
    m_scheduler.SetSettings(settings);
  }

  // Every download lands as file.bin in the fixture folder, which the hash checks read back.
  DownScheduleInfo Download(const std::wstring& url) { return DownloadAndWait({url}, L"file.bin"); }

  static bool s_trusted;
  NetServers m_net;
};

bool ProxyDownloadTest::s_trusted = false;

TEST_F(ProxyDownloadTest, PlainHttpGoesThroughTheProxyAndResumesThroughIt) {
  const std::string body = testkit::RandomBytes(400'000);
  HttpRoute route;
  route.body = body;
  route.etag = "\"v1\"";
  // The server drops the connection after 100,000 of the 400,000 bytes, so the download must go on
  // with a second request; the etag gives that request a validator.
  route.faults = {{HttpFault::Kind::kCloseAfter, 100'000}};
  m_server.Route("/box/file.bin", route);
  const DownScheduleInfo info = Download(m_server.Url("/box/file.bin"));
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"file.bin"), testkit::Sha256Hex(body));
  const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
  // Exactly two requests: the one cut at 100,000 bytes, then the one asking from byte 100000 to
  // the end.
  ASSERT_EQ(requests.size(), 2u);
  for (const testkit::HttpRequestRecord& request : requests)
    EXPECT_NE(request.Header("Via").find("trellan-test-proxy"), std::string::npos) << "the proxy is the client";
  EXPECT_EQ(requests[1].Header("Range"), "bytes=100000-");
  // The log line names the endpoint and, in brackets, the how text TestProxy set.
  EXPECT_NE(Log().find("through proxy 127.0.0.1:" + std::to_string(m_net.ProxyPort()) + " (the test's proxy)"),
            std::string::npos)
      << Log();
  EXPECT_NE(NetServers::ProxyLog().find("GET " + m_server.BaseUrlUtf8() + "/box/file.bin"), std::string::npos)
      << "the proxy is asked for the absolute URL";
}

TEST_F(ProxyDownloadTest, HttpsGoesThroughATunnel) {
  ASSERT_TRUE(s_trusted);
  // The proxy only tunnels HTTPS, so the saved file must hash the same as the file the TLS server
  // serves.
  const DownScheduleInfo info = Download(m_net.Good() + L"/box/tls.bin");
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"file.bin"),
            testkit::FileSha256Hex(NetServers::ServedFile(L"box\\tls.bin")));
  const std::wstring port = m_net.GoodPort();
  // The wide port string is narrowed character by character, which holds for the digits a port is
  // made of.
  EXPECT_NE(NetServers::ProxyLog().find("CONNECT localhost:" + std::string(port.begin(), port.end())),
            std::string::npos);
}

TEST_F(ProxyDownloadTest, AProxyAskingForCredentialsFailsWithItsOwnStatus) {
  // Switch to the proxy that demands credentials before any download runs.
  UseProxy(m_net.LoginProxyPort());
  m_server.Serve("/box/file.bin", "the file");
  // Both a plain HTTP URL and an HTTPS one are tried, so the 407 must surface both for a forwarded
  // request and for a refused tunnel.
  for (const std::wstring& url : {m_server.Url("/box/file.bin"), m_net.Good() + L"/box/tls.bin"}) {
    const DownScheduleInfo info = Download(url);
    EXPECT_EQ(info.percent, -1) << testing::PrintToString(url);
    EXPECT_EQ(info.status, kDownloadStatusProxyLogin) << testing::PrintToString(url);
  }
  // The origin never saw the request, since the proxy answered before forwarding anything.
  EXPECT_EQ(m_server.RequestCount("/box/file.bin"), 0u);
  EXPECT_NE(Log().find("the proxy asks for credentials (HTTP 407)"), std::string::npos) << Log();
}

}  // namespace
}  // namespace trellan
