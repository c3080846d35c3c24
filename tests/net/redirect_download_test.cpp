// Downloads that reach the file by a redirect, and from a server reachable over IPv6 only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "support/install_log.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRoute;
using testkit::HttpTestServer;

// Builds a route that answers with the given status, a short HTML body and a Location header
// holding the location exactly as given. Tests can then hand it absolute, host-relative,
// folder-relative or scheme-relative targets. The header text ends in CR LF so it stands as one
// complete header line.
HttpRoute RedirectTo(int status, const std::string& location) {
  HttpRoute route;
  route.status = status;
  route.body = "<html>moved</html>";
  route.extraHeaders = "Location: " + location + "\r\n";
  return route;
}

class RedirectDownloadTest : public testkit::LoggedDownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(600'000);
    OpenLog();
  }

  // Downloads one URL to the name AllTrellan.zip and returns the final notification that
  // DownloadAndWait reports.
  DownScheduleInfo Download(const std::wstring& url) { return DownloadAndWait({url}, L"AllTrellan.zip"); }
};

// Five chained hops, one of each redirect status, each using a different Location form: absolute,
// absolute path, folder-relative name, scheme-relative, and absolute path again.
TEST_F(RedirectDownloadTest, EachRedirectKindIsFollowedAndLogged) {
  const std::string body = testkit::RandomBytes(300'000);
  m_server.Route("/a", RedirectTo(301, m_server.BaseUrlUtf8() + "/b"));
  m_server.Route("/b", RedirectTo(302, "/box/c"));
  // "d" resolves against the folder of /box/c, giving /box/d, which is the route registered on the
  // next line.
  m_server.Route("/box/c", RedirectTo(303, "d"));
  // A scheme-relative Location keeps http and names the same loopback host and port, so it leads
  // to /e on this server.
  m_server.Route("/box/d", RedirectTo(307, "//127.0.0.1:" + std::to_string(m_server.Port()) + "/e"));
  m_server.Route("/e", RedirectTo(308, "/box/AllTrellan.zip"));
  m_server.Serve("/box/AllTrellan.zip", body);
  const DownScheduleInfo info = Download(m_server.Url("/a"));
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"AllTrellan.zip"), testkit::Sha256Hex(body));
  const std::string log = Log();
  const std::string base = "http://127.0.0.1:" + std::to_string(m_server.Port());
  // Each hop is logged with its status and both URLs in full absolute form, even where the
  // Location was relative; for example "d" appears as base + "/box/d".
  for (const std::string& hop : {"HTTP 301 at " + base + "/a redirects to " + base + "/b",
                                 "HTTP 302 at " + base + "/b redirects to " + base + "/box/c",
                                 "HTTP 303 at " + base + "/box/c redirects to " + base + "/box/d",
                                 "HTTP 307 at " + base + "/box/d redirects to " + base + "/e",
                                 "HTTP 308 at " + base + "/e redirects to " + base + "/box/AllTrellan.zip"})
    EXPECT_NE(log.find(hop), std::string::npos) << hop << "\n" << log;
}

// Routes /r0 to /r5 each redirect to the next one, and /r6 serves the file. Starting at /r1 takes
// five hops (/r1 to /r2, and so on up to /r5 to /r6), which is within the limit. Starting at /r0
// would need a sixth hop.
TEST_F(RedirectDownloadTest, FiveRedirectsAreFollowedASixthIsNot) {
  for (int i = 0; i < 6; ++i) m_server.Route("/r" + std::to_string(i), RedirectTo(302, "/r" + std::to_string(i + 1)));
  m_server.Serve("/r6", "the file");
  DownScheduleInfo info = Download(m_server.Url("/r1"));  // five hops to /r6
  EXPECT_EQ(info.percent, 100);
  // The second run fails with the status of the redirect it stopped at. /r6 was only asked for by
  // the first run, so its count stays 1.
  info = Download(m_server.Url("/r0"));  // six
  EXPECT_EQ(info.percent, -1);
  EXPECT_EQ(info.status, 302);
  EXPECT_EQ(m_server.RequestCount("/r6"), 1u) << "the sixth hop is not made";
  EXPECT_NE(Log().find("more than 5 redirects in a row"), std::string::npos) << Log();
}

// Each malformed redirect fails the download with percent -1, with the route's own redirect status
// as info.status, and with a log line giving the reason.
TEST_F(RedirectDownloadTest, BrokenRedirectsFailWithTheirStatus) {
  struct Case {
    const char* path;
    HttpRoute route;
    const char* why;
  };
  // Only the status is set, so the answer carries no Location header at all.
  HttpRoute noLocation;
  noLocation.status = 302;
  const Case cases[] = {{"/none", noLocation, "the answer names no Location"},
                        {"/ftp", RedirectTo(301, "ftp://127.0.0.1/x"), "not a usable http or https URL"}};
  for (const Case& c : cases) {
    m_server.Route(c.path, c.route);
    const DownScheduleInfo info = Download(m_server.Url(c.path));
    EXPECT_EQ(info.percent, -1) << c.path;
    EXPECT_EQ(info.status, c.route.status) << c.path;
    EXPECT_NE(Log().find(c.why), std::string::npos) << c.path;
  }
}

// The file route closes the connection after 100'000 bytes, which forces a resume. That resume
// must go to the redirect target with its query, not back to /a. The three requests are /a, the
// signed target, and the signed target again with Range bytes=100000-.
TEST_F(RedirectDownloadTest, AResumeAsksTheUrlTheRedirectLedTo) {
  const std::string body = testkit::RandomBytes(400'000);
  // A signed address, as a CDN hands out: its query is asked for each time.
  m_server.Route("/a", RedirectTo(302, "/box/AllTrellan.zip?Expires=17&Signature=a%2Fb"));
  HttpRoute file;
  file.body = body;
  file.etag = "\"v1\"";
  file.faults = {{HttpFault::Kind::kCloseAfter, 100'000}};
  m_server.Route("/box/AllTrellan.zip", file);
  const DownScheduleInfo info = Download(m_server.Url("/a"));
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"AllTrellan.zip"), testkit::Sha256Hex(body));
  EXPECT_EQ(m_server.RequestCount("/a"), 1u) << "the resume does not start over at the first URL";
  const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/box/AllTrellan.zip?Expires=17&Signature=a%2Fb");
  EXPECT_EQ(requests[2].target, "/box/AllTrellan.zip?Expires=17&Signature=a%2Fb");
  EXPECT_EQ(requests[2].Header("Range"), "bytes=100000-");
  // The query is left out of what is logged, so the token's name never appears in the log.
  EXPECT_EQ(Log().find("Signature"), std::string::npos) << "a signed address's token stays out of the log: " << Log();
}

// A second server bound only to the IPv6 loopback. Its URL uses the bracketed ::1 host, the Host
// header keeps the brackets and the port, and the log names the address ::1.
TEST_F(RedirectDownloadTest, AServerReachableOverIpv6OnlyServes) {
  HttpTestServer v6(testkit::LoopbackFamily::kIpv6);
  ASSERT_TRUE(v6.listening());
  const std::string body = testkit::RandomBytes(200'000);
  v6.Serve("/box/AllTrellan.zip", body);
  const DownScheduleInfo info = Download(v6.Url("/box/AllTrellan.zip"));
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"AllTrellan.zip"), testkit::Sha256Hex(body));
  const std::vector<testkit::HttpRequestRecord> requests = v6.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Host"), "[::1]:" + std::to_string(v6.Port()));
  EXPECT_NE(Log().find("Connected to ::1 at [::1]:" + std::to_string(v6.Port())), std::string::npos) << Log();
}

}  // namespace
}  // namespace trellan
