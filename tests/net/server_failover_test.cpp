// One file from several servers in order: which failures move on to the next.
#include "net/server_failover.h"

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

// The same path is served by both servers, so only the host differs between the URLs tried.
constexpr char kPath[] = "/box/AllTrellan.zip";

// A URL nothing answers on.
std::wstring RefusingUrl() { return testkit::RefusingBaseUrl() + L"/box/AllTrellan.zip"; }

// Adds a second server on top of the fixture's first. Downloads here discard partials unless the
// test asks otherwise.
class ServerFailoverTest : public testkit::LoggedDownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(600'000);
    // If the second server did not bind, the test body does not run.
    ASSERT_TRUE(m_second.listening());
    OpenLog();
  }

  DownScheduleInfo Download(std::vector<std::wstring> urls, PartialDownload partial = PartialDownload::kDiscard) {
    return DownloadAndWait(std::move(urls), L"", partial);
  }

  HttpTestServer m_second;
};

// The next server is tried after no response, a refused TLS connection, or any status from 500 to
// 599. Disk full, success, redirect, 4xx and 600 end the download.
TEST(WorthTheNextServer, OnlyFailuresAnotherServerMayMend) {
  for (int status : {kDownloadStatusNoResponse, kDownloadStatusTlsRefused, 500, 502, 503, 599})
    EXPECT_TRUE(WorthTheNextServer(status)) << status;
  for (int status : {kDownloadStatusDiskFull, 200, 206, 302, 400, 403, 404, 416, 600})
    EXPECT_FALSE(WorthTheNextServer(status)) << status;
}

struct DownCase {
  const char* name;
  int status;  // the first server's route: 0 for no server at all
  std::vector<HttpFault> faults;
  bool resumesRefused = false;  // every range request is answered 503
};

class FirstServerDownTest : public ServerFailoverTest, public testing::WithParamInterface<DownCase> {};

// Status 0 uses a URL nothing answers on. Otherwise the first server gets a route with the case's
// status, faults and optional range refusal. Its 200 body is different random bytes, so a file
// taken from it would fail the digest check.
TEST_P(FirstServerDownTest, TheSecondServes) {
  const DownCase& c = GetParam();
  const std::string body = testkit::RandomBytes(300'000);
  std::wstring first = RefusingUrl();
  if (c.status != 0) {
    HttpRoute route;
    route.status = c.status;
    route.body = c.status == 200 ? testkit::RandomBytes(300'000) : "<html>down</html>";
    route.faults = c.faults;
    if (c.resumesRefused) route.rangeAnswer = testkit::RangeAnswer::kServiceUnavailable;
    m_server.Route(kPath, route);
    first = m_server.Url(kPath);
  }
  m_second.Serve(kPath, body);
  const DownScheduleInfo info = Download({first, m_second.Url(kPath)});
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(info.url, m_second.Url(kPath));
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"AllTrellan.zip"), testkit::Sha256Hex(body));
  const std::string log = Log();
  EXPECT_NE(log.find("failed at this server"), std::string::npos) << log;
  const std::wstring secondUrl = m_second.Url(kPath);
  // These URLs are plain ASCII, so copying each wide character into a char gives the logged text.
  const std::string second(secondUrl.begin(), secondUrl.end());
  EXPECT_NE(log.find("Download " + second + " complete"), std::string::npos) << log;
}

// BreaksBeyondTheReconnects closes after 1000 bytes and answers 503 to every range, so
// reconnecting cannot mend it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FirstServerDownTest,
    testing::Values(DownCase{"Refuses", 0, {}}, DownCase{"Answers503", 503, {}}, DownCase{"Answers500", 500, {}},
                    DownCase{"NeverAnswers", 200, {{HttpFault::Kind::kNoAnswer, 0}}},
                    DownCase{"BreaksBeyondTheReconnects", 200, {{HttpFault::Kind::kCloseAfter, 1000}}, true}),
    [](const testing::TestParamInfo<DownCase>& info) { return std::string(info.param.name); });

// A 404 ends the download at the first server, and the second is never asked.
TEST_F(ServerFailoverTest, NotFoundIsTheServersWordAndEndsIt) {
  m_server.Serve(kPath, "<html>gone</html>", 404);
  m_second.Serve(kPath, "the file");
  const DownScheduleInfo info = Download({m_server.Url(kPath), m_second.Url(kPath)});
  EXPECT_EQ(info.percent, -1);
  EXPECT_EQ(info.status, 404);
  EXPECT_EQ(m_second.RequestCount(kPath), 0u);
}

// With both servers failing, the result carries the second server's 502 and URL, and no file is
// left.
TEST_F(ServerFailoverTest, EveryServerDownFailsWithTheLastOnesStatus) {
  m_server.Serve(kPath, "down", 503);
  m_second.Serve(kPath, "down too", 502);
  const DownScheduleInfo info = Download({m_server.Url(kPath), m_second.Url(kPath)});
  EXPECT_EQ(info.percent, -1);
  EXPECT_EQ(info.status, 502);
  EXPECT_EQ(info.url, m_second.Url(kPath));
  EXPECT_FALSE(testkit::FileExists(m_folder / L"AllTrellan.zip"));
}

// The first server breaks at 100'000 bytes and refuses ranges. Even with a matching ETag, the
// second server must be asked once, without Range, for the whole file.
TEST_F(ServerFailoverTest, APartialFromOneServerIsNeverContinuedFromAnother) {
  HttpRoute broken;
  broken.body = testkit::RandomBytes(300'000);
  broken.etag = "\"first\"";
  broken.faults = {{HttpFault::Kind::kCloseAfter, 100'000}};
  broken.rangeAnswer = testkit::RangeAnswer::kServiceUnavailable;  // the reconnects are used up
  m_server.Route(kPath, broken);
  const std::string body = testkit::RandomBytes(300'000);
  HttpRoute good;
  good.body = body;
  good.etag = "\"first\"";  // even a matching validator: another server's bytes are not continued
  m_second.Route(kPath, good);
  const DownScheduleInfo info = Download({m_server.Url(kPath), m_second.Url(kPath)}, PartialDownload::kKeep);
  EXPECT_EQ(info.percent, 100);
  EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"AllTrellan.zip"), testkit::Sha256Hex(body));
  const std::vector<testkit::HttpRequestRecord> requests = m_second.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
}

}  // namespace
}  // namespace trellan
