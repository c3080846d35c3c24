/*
 * Drives the download scheduler end to end against a local HTTP test server. Each test routes a
 * path to a body, a raw head or a list of faults, then starts a download and waits for both the
 * final notification and the worker. It then checks the last notification, the statuses the
 * recorder heard, the requests the server saw and the file left in the folder. The fixture
 * supplies the scheduler, server, recorder and folder, and ExpectComplete and ExpectFailed hold
 * the shape every final notification must have. The groups below cover the announced length,
 * breaks and reconnects, writing to disk, stopping, and observers that block the worker.
 */
#include "net/down_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "support/install_log.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/folder_link.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"
#include "testkit/wait.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRoute;
using testkit::HttpTestServer;
using testkit::RangeAnswer;
using testkit::Recorder;
using testkit::WaitUntil;

constexpr char kPackagePath[] = "/box/AllTrellan.zip";


// The n-th consecutive reconnect reports the base plus n - 1, so a count of 5 gives the five
// statuses a run of five reconnects reports, in order.
std::vector<int> ReconnectStatuses(int count) {
  std::vector<int> statuses;
  for (int n = 0; n < count; ++n) statuses.push_back(kDownloadStatusReconnectBase + n);
  return statuses;
}

class DownScheduleTest : public testkit::DownloadTest {
 protected:
  void SetUp() override {
    // With so long an interval a short download sends only its final notification, which is why
    // several tests expect exactly one recorded info.
    SetUpScheduler(600'000);  // no progress notifications unless a test asks
  }

  // Starts a download of `path` and waits for its final notification and its worker.
  DownScheduleInfo Download(const std::string& path, const std::wstring& name = L"") {
    // Clearing first makes Infos() hold only this download's notifications.
    m_recorder.Clear();
    m_scheduler.m_bStop = true;  // as the progress page does; the worker clears it
    EXPECT_TRUE(m_scheduler.Start(m_server.Url(path), m_folder.path(), name));
    // The final notification can come before the worker has ended. Waiting for the worker as well
    // keeps the next Start from being refused as still running.
    EXPECT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    // A default info when nothing arrived makes the later expectations fail instead of indexing an
    // empty vector.
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  // The notifications of the last download: exactly one final, and it is the last.
  void ExpectOneFinalLast() const {
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    ASSERT_FALSE(infos.empty());
    // A final notification is 100 on completion and -1 on failure or stop. Every earlier one is
    // progress, inside 0 to 99.
    EXPECT_TRUE(infos.back().percent == 100 || infos.back().percent == -1);
    for (size_t i = 0; i + 1 < infos.size(); ++i) {
      EXPECT_GE(infos[i].percent, 0) << i;
      EXPECT_LT(infos[i].percent, 100) << i;
    }
  }

  // `total`: kept only by a disk-full failure, for the page's numbers.
  void ExpectFailed(const DownScheduleInfo& info, int status, const std::wstring& name = L"AllTrellan.zip",
                    uint32_t total = 0) const {
    // A failure clears the byte count and the path but keeps the name. It also leaves nothing at
    // that name, even where an older file stood before the download.
    EXPECT_EQ(info.percent, -1);
    EXPECT_EQ(info.status, status);
    EXPECT_EQ(info.downloaded, 0u);
    EXPECT_EQ(info.total, total);
    EXPECT_EQ(info.filePath, L"");
    EXPECT_EQ(info.fileName, name);
    EXPECT_FALSE(testkit::FileExists(m_folder / name)) << "a failed download leaves no file";
    ExpectOneFinalLast();
  }

  // The content is compared by SHA-256 of the file against the served body, besides both byte
  // counts.
  void ExpectComplete(const DownScheduleInfo& info, const std::string& body,
                      const std::wstring& name = L"AllTrellan.zip") const {
    EXPECT_EQ(info.percent, 100);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.downloaded, body.size());
    EXPECT_EQ(info.total, body.size());
    EXPECT_EQ(info.fileName, name);
    EXPECT_EQ(info.filePath, m_folder / name);
    EXPECT_EQ(testkit::FileSha256Hex(m_folder / name), testkit::Sha256Hex(body));
    ExpectOneFinalLast();
  }

  // The whole settings record is read, changed and written back, so fields the lambda leaves alone
  // keep their current values.
  void SetSettings(const std::function<void(DownScheduleSettings&)>& change) {
    DownScheduleSettings settings = m_scheduler.GetSettings();
    change(settings);
    m_scheduler.SetSettings(settings);
  }

};

TEST_F(DownScheduleTest, DownloadsAFileByteForByte) {
  // The odd size, 3 MiB plus 17 bytes, leaves a short last block.
  const std::string body = testkit::RandomBytes(3 * 1024 * 1024 + 17);
  m_server.Serve(kPackagePath, body);
  const DownScheduleInfo final = Download(std::string(kPackagePath) + "?v=3");
  ExpectComplete(final, body);
  EXPECT_EQ(m_scheduler.m_bStop.load(), false) << "the worker clears the stop flag";

  const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The head is compared byte for byte: the query "?v=3" is dropped from the request line and the
  // saved name, the Host line carries the server's port, and a first request has no Range.
  EXPECT_EQ(requests[0].head,
            "GET /box/AllTrellan.zip HTTP/1.1\r\nHost:127.0.0.1:" + std::to_string(m_server.Port()) +
                "\r\nAccept:*/*\r\nUser-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                "Connection:Keep-Alive\r\n\r\n")
      << "the URL's port in the Host line, no query, no Range";
}

// A name passed to Start is used as the file name. With an empty name, the second download takes
// the URL's last segment.
TEST_F(DownScheduleTest, FileNameFromStartWinsOverTheUrl) {
  m_server.Serve("/box/ToolList/7_2.zip", "zip bytes");
  ExpectComplete(Download("/box/ToolList/7_2.zip", L"工具.zip"), "zip bytes", L"工具.zip");
  EXPECT_FALSE(testkit::FileExists(m_folder / L"7_2.zip"));
  ExpectComplete(Download("/box/ToolList/7_2.zip"), "zip bytes", L"7_2.zip");
}

// With 64 KiB sent every 15 ms, the 2 MiB body needs 33 pieces, about half a second, so 40 ms
// progress leaves room for several notifications.
TEST_F(DownScheduleTest, ProgressRisesSteadilyToOneHundred) {
  SetSettings([](DownScheduleSettings& s) { s.progressIntervalMs = 40; });
  HttpRoute route;
  route.body = testkit::RandomBytes(2 * 1024 * 1024 + 3);
  route.paceBytes = 64 * 1024;
  route.paceMilliseconds = 15;
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);

  const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
  ASSERT_GE(infos.size(), 4u) << "several progress notifications, then the final one";
  uint32_t previous = 0;
  for (size_t i = 0; i + 1 < infos.size(); ++i) {
    const DownScheduleInfo& info = infos[i];
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.total, route.body.size());
    EXPECT_GE(info.downloaded, previous);
    // The percent is computed in 64 bits. For example, 1,048,576 of 2,097,155 bytes gives
    // 104,857,600 / 2,097,155 = 49, never rounded up to 50.
    EXPECT_EQ(info.percent, static_cast<int>(uint64_t{info.downloaded} * 100 / route.body.size()));
    EXPECT_GT(info.currentSpeed, 0.0);
    EXPECT_GT(info.averageSpeed, 0.0);
    EXPECT_EQ(info.filePath, m_folder / L"AllTrellan.zip");
    previous = info.downloaded;
  }
}

// An error status fails at once with that status and a single notification, and the older file at
// the name is removed.
TEST_F(DownScheduleTest, NotFoundFailsWithItsStatus) {
  m_server.Serve(kPackagePath, "<html>gone</html>", 404);
  ASSERT_TRUE(testkit::WriteFileBytes(m_folder / L"AllTrellan.zip", "an older file"));
  ExpectFailed(Download(kPackagePath), 404);
  EXPECT_EQ(m_recorder.Infos().size(), 1u);

  HttpRoute bare;  // an error page without a length still reports its status
  // A head with no length whose connection closes must still yield its 404.
  bare.rawHead = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  bare.closeAfterResponse = true;
  m_server.Route(kPackagePath, bare);
  ExpectFailed(Download(kPackagePath), 404);
}

TEST_F(DownScheduleTest, NoServerFailsWithMinusOne) {
  // A refused connection has no HTTP status to report, so the failure status is -1.
  const std::wstring url = L"http://127.0.0.1:1/box/AllTrellan.zip";  // nothing listens on port 1
  m_recorder.Clear();
  ASSERT_TRUE(m_scheduler.Start(url, m_folder.path(), L""));
  ASSERT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
  ExpectFailed(m_recorder.Infos().back(), -1);
}

TEST_F(DownScheduleTest, UnparsableUrlFailsWithoutConnecting) {
  m_recorder.Clear();
  // The URL has no path, so it cannot be parsed. The download fails with the given name kept and
  // no connection made.
  ASSERT_TRUE(m_scheduler.Start(L"http://127.0.0.1", m_folder.path(), L"pkg.zip"));
  ASSERT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
  ExpectFailed(m_recorder.Infos().back(), -1, L"pkg.zip");
  EXPECT_EQ(m_server.ConnectionCount(), 0u);
}

// Start returns false for an empty URL or folder, so no worker runs and no notification is sent.
TEST_F(DownScheduleTest, EmptyUrlOrFolderStartsNothing) {
  m_server.Serve(kPackagePath, "x");
  EXPECT_FALSE(m_scheduler.Start(L"", m_folder.path(), L""));
  EXPECT_FALSE(m_scheduler.Start(m_server.Url(kPackagePath), L"", L""));
  EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  EXPECT_TRUE(m_recorder.Infos().empty());
  EXPECT_EQ(m_server.ConnectionCount(), 0u);
}

TEST_F(DownScheduleTest, ObserverAddedTwiceHearsOnce) {
  // The fixture's recorder already hears every download, so this call registers it a second time.
  // It must still get a single final notification.
  m_scheduler.AddObserver(&m_recorder);
  m_server.Serve(kPackagePath, "abc");
  ExpectComplete(Download(kPackagePath), "abc");
  EXPECT_EQ(m_recorder.Infos().size(), 1u);
}

// ---- The announced length ----

struct LengthCase {
  const char* name;
  std::string head;  // the whole response head; the body "hello" follows
  bool completes;
};

// Each case serves a raw head followed by the five bytes "hello". Only a plain decimal length
// completes: the name is matched in any case and the blank after the colon is optional.
class ContentLengthTest : public DownScheduleTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ContentLengthTest, OnlyAPlainLengthIsTrusted) {
  HttpRoute route;
  route.rawHead = GetParam().head;
  route.body = "hello";
  m_server.Route(kPackagePath, route);
  const DownScheduleInfo final = Download(kPackagePath);
  if (GetParam().completes) {
    ExpectComplete(final, "hello");
  } else {
    // A rejected length fails without any reconnect. Over4GiB is 2^32, one more than a uint32_t
    // total can hold, and the padding case pushes the head past 1024 bytes.
    ExpectFailed(final, -1);
    EXPECT_EQ(m_server.RequestCount(kPackagePath), 1u) << "no reconnect";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentLengthTest,
    testing::Values(LengthCase{"Plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
                    LengthCase{"NoBlankAfterColon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\n", true},
                    LengthCase{"LowerCaseName", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n", true},
                    LengthCase{"Missing", "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n\r\n", false},
                    LengthCase{"NotANumber", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", false},
                    LengthCase{"TrailingGarbage", "HTTP/1.1 200 OK\r\nContent-Length: 5abc\r\n\r\n", false},
                    LengthCase{"Negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", false},
                    LengthCase{"Empty", "HTTP/1.1 200 OK\r\nContent-Length: \r\n\r\n", false},
                    LengthCase{"Over4GiB", "HTTP/1.1 200 OK\r\nContent-Length: 4294967296\r\n\r\n", false},
                    LengthCase{"HeaderOver1KiB",
                               "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Padding: " + std::string(1100, 'p') +
                                   "\r\n\r\n",
                               false}),
    [](const testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(DownScheduleTest, HeaderOver1KiBWithTheLengthAfterItFails) {
  HttpRoute route;
  route.body = "hello";
  // Here the server builds the padded head itself, rather than the test giving a raw head.
  route.headerPadding = 1100;
  m_server.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
}

// An empty body never counts as complete. It runs through five reconnects, reports -1, and the
// server sees six requests in all.
TEST_F(DownScheduleTest, ZeroLengthNeverCompletes) {
  m_server.Serve(kPackagePath, "");
  ExpectFailed(Download(kPackagePath), -1);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(-1);
  EXPECT_EQ(m_recorder.Statuses(), expected);
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 6u);
}

TEST_F(DownScheduleTest, BytesAfterTheBodyAreNeverRead) {
  HttpRoute route;
  route.body = testkit::RandomBytes(300'000);
  // Bytes sent after the announced length must not reach the file, so the file size has to equal
  // the body.
  route.trailingBytes = "<html>appended garbage</html>";
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(testkit::ReadFileBytes(m_folder / L"AllTrellan.zip").size(), route.body.size());
}

TEST_F(DownScheduleTest, ServerThatNeverAnswersFailsAfterTheReceiveTimeOut) {
  HttpRoute route;
  route.body = "never sent";
  // The server accepts the request but never answers, so only the receive time-out ends the wait.
  route.faults = {{HttpFault::Kind::kNoAnswer, 0}};
  m_server.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
}

// ---- Breaks and reconnects ----

struct BreakCase {
  const char* name;
  HttpFault::Kind kind;
};

class BrokenTransferTest : public DownScheduleTest, public testing::WithParamInterface<BreakCase> {
 protected:
  // The 1,000,003-byte body breaks first after firstPiece bytes, and each later fault breaks at 0
  // bytes. Every reconnect after the first break therefore delivers nothing before it breaks
  // again.
  HttpRoute Breaking(size_t times, size_t firstPiece = 100'000) {
    HttpRoute route;
    route.body = testkit::RandomBytes(1'000'003, 7);
    route.faults.push_back({GetParam().kind, firstPiece});
    for (size_t i = 1; i < times; ++i) route.faults.push_back({GetParam().kind, 0});
    return route;
  }
};

TEST_P(BrokenTransferTest, OneBreakResumesWithRange) {
  // One break after 100,000 bytes makes the second request ask for "bytes=100000-" with the same
  // Host line. Success sets the reconnect count back to 0.
  const HttpRoute route = Breaking(1);
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(m_recorder.Statuses(), (std::vector<int>{8808, 200}));
  const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_EQ(requests[1].Header("Range"), "bytes=100000-");
  EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1:" + std::to_string(m_server.Port()));
  EXPECT_EQ(m_scheduler.ReconnectCount(), 0);
}

TEST_P(BrokenTransferTest, FiveBreaksInARowStillComplete) {
  // Five breaks in a row are still within the limit: five reconnect statuses, then 200.
  const HttpRoute route = Breaking(5);
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(200);
  EXPECT_EQ(m_recorder.Statuses(), expected);
}

TEST_P(BrokenTransferTest, SixBreaksInARowFail) {
  // A sixth break in a row exceeds the limit after five reconnects. The download fails after six
  // requests and the counter is reset.
  const HttpRoute route = Breaking(6);
  m_server.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(-1);
  EXPECT_EQ(m_recorder.Statuses(), expected);
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 6u);
  EXPECT_EQ(m_scheduler.ReconnectCount(), 0) << "giving up resets the counter";
}

TEST_P(BrokenTransferTest, DataBetweenBreaksResetsTheCount) {
  HttpRoute route = Breaking(1);
  // Because the first reconnect delivers 100,000 more bytes before breaking, the count restarts.
  // The second reconnect reports the first reconnect status again and asks from byte 200,000.
  route.faults.push_back({GetParam().kind, 100'000});  // the reconnect delivers, then breaks again
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(m_recorder.Statuses(), (std::vector<int>{8808, 8808, 200}));
  const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Header("Range"), "bytes=200000-");
}

// Each break test runs twice, once with a closed connection and once with a stall that only the
// receive time-out ends.
INSTANTIATE_TEST_SUITE_P(Kinds, BrokenTransferTest,
                         testing::Values(BreakCase{"Close", HttpFault::Kind::kCloseAfter},
                                         BreakCase{"Stall", HttpFault::Kind::kStallAfter}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(DownScheduleTest, ServerIgnoringRangeRestartsTheFile) {
  HttpRoute route;
  route.body = testkit::RandomBytes(500'000, 3);
  route.faults = {{HttpFault::Kind::kCloseAfter, 200'000}};
  // The server answers the Range request with the whole file, so the scheduler starts the file
  // over. The result must still match the body after two requests.
  route.rangeAnswer = RangeAnswer::kIgnore;
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 2u);
}

struct BadRangeCase {
  const char* name;
  RangeAnswer answer;
};

class BadRangeAnswerTest : public DownScheduleTest, public testing::WithParamInterface<BadRangeCase> {};

// A reconnect answer that does not continue the file counts as a failed
// receive; none of its body reaches the file.
TEST_P(BadRangeAnswerTest, CountsAsAFailedReceive) {
  HttpRoute route;
  route.body = testkit::RandomBytes(500'000, 5);
  route.faults = {{HttpFault::Kind::kCloseAfter, 200'000}};
  route.rangeAnswers = {GetParam().answer, GetParam().answer};  // then honoured
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  // The break gives the first reconnect status. Each of the two bad answers counts as one more
  // failed receive and raises the status by one, and the third reconnect is honoured.
  EXPECT_EQ(m_recorder.Statuses(), (std::vector<int>{8808, 8809, 8810, 200}));
}

TEST_P(BadRangeAnswerTest, ForeverFails) {
  HttpRoute route;
  route.body = testkit::RandomBytes(500'000, 5);
  route.faults = {{HttpFault::Kind::kCloseAfter, 200'000}};
  // With every reconnect answered badly, the limit is reached at six requests.
  route.rangeAnswer = GetParam().answer;
  m_server.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadRangeAnswerTest,
    testing::Values(BadRangeCase{"WrongContentRange", RangeAnswer::kWrongContentRange},
                    BadRangeCase{"NoContentRange", RangeAnswer::kNoContentRange},
                    BadRangeCase{"ServiceUnavailable", RangeAnswer::kServiceUnavailable}),
    [](const testing::TestParamInfo<BadRangeCase>& info) { return std::string(info.param.name); });

TEST_F(DownScheduleTest, ReconnectThatIsNeverAnsweredCountsAsAFailedReceive) {
  HttpRoute route;
  route.body = testkit::RandomBytes(400'000, 9);
  // The break after 1000 bytes leads to a reconnect that is never answered, so its time-out is a
  // second failed receive before the third request completes.
  route.faults = {{HttpFault::Kind::kCloseAfter, 1000}, {HttpFault::Kind::kNoAnswer, 0}};
  m_server.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(m_recorder.Statuses(), (std::vector<int>{8808, 8809, 200}));
}

TEST_F(DownScheduleTest, ReconnectCountCarriesOverToTheNextDownload) {
  HttpRoute stalling;
  stalling.body = testkit::RandomBytes(100'000);
  stalling.faults.assign(10, {HttpFault::Kind::kCloseAfter, 0});
  m_server.Route(kPackagePath, stalling);
  m_recorder.onNotify = [this](const DownScheduleInfo& info) {
    if (info.status == kDownloadStatusReconnectBase + 1) m_scheduler.m_bStop = true;  // stop during the second wait
  };
  // The stop comes during the wait after the second reconnect. The download ends at -1 but keeps
  // that reconnect's status and the count of 2.
  const DownScheduleInfo stopped = Download(kPackagePath);
  EXPECT_EQ(stopped.percent, -1);
  EXPECT_EQ(stopped.status, 8809) << "a stop keeps the last status";
  EXPECT_TRUE(m_scheduler.m_bStop.load()) << "observers tell a stop by the flag";
  EXPECT_EQ(m_scheduler.ReconnectCount(), 2);
  m_recorder.onNotify = nullptr;

  HttpRoute once;
  once.body = testkit::RandomBytes(100'000, 2);
  once.faults = {{HttpFault::Kind::kCloseAfter, 0}};  // fails before any receive succeeds
  m_server.Route("/box/ToolList/1_2.zip", once);
  ExpectComplete(Download("/box/ToolList/1_2.zip"), once.body, L"1_2.zip");
  // The count of 2 carries over. The new download's first break, before any receive succeeds,
  // reports base + 2, and the later success clears it.
  EXPECT_EQ(m_recorder.Statuses(), (std::vector<int>{8810, 200}));
}

// ---- Writing ----

std::atomic<uint64_t> g_writeBudget{0};

// A write hook that rejects a whole block with ERROR_DISK_FULL once the remaining budget is
// smaller than the block. With a 300,000-byte budget, four 65,536-byte blocks pass (262,144 bytes)
// and a fifth fails with 37,856 bytes left.
bool WriteUntilTheDiskIsFull(HANDLE file, const char* data, DWORD size) {
  if (g_writeBudget < size) {
    ::SetLastError(ERROR_DISK_FULL);
    return false;
  }
  g_writeBudget -= size;
  DWORD written = 0;
  return ::WriteFile(file, data, size, &written, nullptr) && written == size;
}

TEST_F(DownScheduleTest, FullDiskFailsAndRemovesThePartialFile) {
  g_writeBudget = 300'000;
  SetSettings([](DownScheduleSettings& s) {
    s.writeBlock = &WriteUntilTheDiskIsFull;
    s.receiveBlockSize = 64 * 1024;
  });
  m_server.Serve(kPackagePath, testkit::RandomBytes(1'000'000));
  // A disk-full failure keeps the announced total of 1,000,000 for the page. It is not retried, so
  // the server sees one request.
  ExpectFailed(Download(kPackagePath), kDownloadStatusDiskFull, L"AllTrellan.zip", 1'000'000);
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 1u) << "a write failure is not retried";
}

TEST_F(DownScheduleTest, TargetThatCannotBeCreatedFailsWith200) {
  m_server.Serve(kPackagePath, "abc");
  // A folder at the target name keeps the file from being created. The download ends at -1 with
  // the server's 200 kept, and the folder stays in place.
  ASSERT_TRUE(::CreateDirectoryW((m_folder / L"AllTrellan.zip").c_str(), nullptr));
  const DownScheduleInfo final = Download(kPackagePath);
  EXPECT_EQ(final.percent, -1);
  EXPECT_EQ(final.status, 200);
  EXPECT_TRUE(testkit::FolderExists(m_folder / L"AllTrellan.zip"));
}

// ---- Running, stopping, observers ----

HttpRoute SlowRoute() {
  HttpRoute route;
  route.body = testkit::RandomBytes(1'000'000);
  // A second at this pace is long enough for Start, Stop and IsRunning to act while the worker
  // runs.
  route.paceBytes = 20'000;
  route.paceMilliseconds = 20;  // about a second in all
  return route;
}

TEST_F(DownScheduleTest, StartWhileRunningIsRefused) {
  m_server.Route(kPackagePath, SlowRoute());
  m_server.Serve("/other.zip", "other");
  m_recorder.Clear();
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  EXPECT_TRUE(m_scheduler.IsRunning());
  // A second Start while running returns false and never reaches the server.
  EXPECT_FALSE(m_scheduler.Start(m_server.Url("/other.zip"), m_folder.path(), L""));
  ASSERT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
  ASSERT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  ExpectComplete(m_recorder.Infos().back(), SlowRoute().body);
  EXPECT_EQ(m_server.RequestCount("/other.zip"), 0u);
  EXPECT_FALSE(m_scheduler.IsRunning());
}

TEST_F(DownScheduleTest, NextDownloadMayStartFromTheFinalNotification) {
  m_server.Serve(kPackagePath, "core");
  m_server.Serve("/box/ToolList/1_2.zip", "tool");
  std::atomic<bool> startedNext{false};
  // The observer runs on the worker thread, and Start must be accepted from inside the final
  // notification of the first download.
  m_recorder.onNotify = [&](const DownScheduleInfo& info) {
    if (info.percent == 100 && info.fileName == L"AllTrellan.zip")
      startedNext = m_scheduler.Start(m_server.Url("/box/ToolList/1_2.zip"), m_folder.path(), L"");
  };
  m_recorder.Clear();
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  // Two infos are the two final notifications, since the long interval sends no progress.
  ASSERT_TRUE(WaitUntil([&] { return m_recorder.Infos().size() == 2; }, kFinishWaitMs));
  ASSERT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  EXPECT_TRUE(startedNext.load());
  const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].fileName, L"AllTrellan.zip");
  EXPECT_EQ(infos[0].percent, 100);
  EXPECT_EQ(infos[0].downloaded, 4u) << "the final record is not touched by the next download";
  EXPECT_EQ(infos[1].fileName, L"1_2.zip");
  EXPECT_EQ(infos[1].percent, 100);
  EXPECT_EQ(testkit::ReadFileBytes(m_folder / L"AllTrellan.zip"), "core");
  EXPECT_EQ(testkit::ReadFileBytes(m_folder / L"1_2.zip"), "tool");
}

TEST_F(DownScheduleTest, StopBreaksOffAStalledReceive) {
  // A two-minute receive time-out leaves the stop as the only way out of the stall. StopAndWait
  // must therefore return within 30 s.
  SetSettings([](DownScheduleSettings& s) { s.receiveTimeoutMs = 120'000; });
  HttpRoute route;
  route.body = testkit::RandomBytes(1'000'000);
  route.faults = {{HttpFault::Kind::kStallAfter, 100'000}};
  m_server.Route(kPackagePath, route);
  m_recorder.Clear();
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  ASSERT_TRUE(m_server.WaitForRequests(1, 10'000));
  ::Sleep(200);  // the worker is now waiting in a receive
  EXPECT_TRUE(m_scheduler.StopAndWait(30'000)) << "far sooner than the two-minute time-out";
  const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
  ASSERT_FALSE(infos.empty());
  // The stop ends at -1 with the server's 200 kept and the flag still set, and no reconnect
  // follows.
  ExpectFailed(infos.back(), 200);
  EXPECT_TRUE(m_scheduler.m_bStop.load());
  EXPECT_EQ(m_server.RequestCount(kPackagePath), 1u) << "a stop does not reconnect";
}

// The install log tells support a completed file by its size and SHA-256, a
// failure by its status and reason, and a stop as a cancel, not a failure.
TEST_F(DownScheduleTest, TheLogTellsCompletionFailureAndCancel) {
  testkit::TempFolder logs;
  // The log's file name is built from the two values passed to Open, as read back below as
  // TrellanSetup-12_3.log.
  InstallLog().SetFolder(logs.path());
  ASSERT_TRUE(InstallLog().Open(L"12", L"3"));
  const std::string body = testkit::RandomBytes(200'000);
  m_server.Serve("/box/done.zip", body);
  ExpectComplete(Download("/box/done.zip"), body, L"done.zip");
  m_server.Serve("/box/gone.zip", "<html>gone</html>", 404);
  ExpectFailed(Download("/box/gone.zip"), 404, L"gone.zip");
  SetSettings([](DownScheduleSettings& s) { s.receiveTimeoutMs = 120'000; });
  HttpRoute stalled;
  stalled.body = testkit::RandomBytes(1'000'000);
  stalled.faults = {{HttpFault::Kind::kStallAfter, 100'000}};
  m_server.Route(kPackagePath, stalled);
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  // Waits until the stalled download has begun, then gives the worker time to reach its receive.
  ASSERT_TRUE(WaitUntil([&] { return m_recorder.Infos().size() > 0 || m_server.RequestCount(kPackagePath) > 0; }));
  ::Sleep(300);  // the worker is now waiting in a receive after the first 100,000 bytes
  EXPECT_TRUE(m_scheduler.StopAndWait(30'000));
  InstallLog().Close();
  InstallLog().SetFolder(L"");

  const std::string log = testkit::ReadFileBytes(logs / L"TrellanSetup-12_3.log");
  const std::string url = R"(http://127\.0\.0\.1:\d+/box/)";
  for (const std::string& line : {
           url + R"(done\.zip complete: HTTP 200, 200000 bytes in [\d.]+ s, [\d.]+ KiB/s; file 200000 bytes, )" +
               "SHA-256 " + testkit::Sha256Hex(body),
           url + R"(gone\.zip failed: status 404, the server answered HTTP 404; 0 bytes received in [\d.]+ s)",
           url + R"(AllTrellan\.zip cancelled: stopped before the end; 100000 bytes received in [\d.]+ s)",
       }) {
    // Each expected entry is a tab, "Download ", the pattern, then CRLF, with times and rates
    // matched loosely.
    EXPECT_TRUE(std::regex_search(log, std::regex("\tDownload " + line + "\r\n"))) << line << "\nthe log:\n" << log;
  }
  // The stopped download is logged only as cancelled, never as failed.
  EXPECT_EQ(log.find("AllTrellan.zip failed"), std::string::npos) << "a stop is no failure:\n" << log;
}

TEST_F(DownScheduleTest, StopBeforeTheWorkerBeginsIsNotLost) {
  m_server.Route(kPackagePath, SlowRoute());
  m_recorder.Clear();
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  // Stop is called at once after Start, likely before the worker runs. The final notification must
  // still be -1.
  m_scheduler.Stop();
  ASSERT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  ASSERT_FALSE(m_recorder.Infos().empty());
  EXPECT_EQ(m_recorder.Infos().back().percent, -1);
}

// Observers tell a stop from a failure by m_bStop at the final notification.
// A stop asked at once after Start usually reaches the worker before it
// begins, when it clears the flag; the stop must still show.
TEST_F(DownScheduleTest, AStopAskedBeforeTheWorkerBeginsReadsAsAStop) {
  m_server.Route(kPackagePath, SlowRoute());
  std::atomic<int> finals{0};
  std::atomic<int> readAsStop{0};
  m_recorder.onNotify = [&](const DownScheduleInfo& info) {
    if (info.percent != -1) return;
    ++finals;
    if (m_scheduler.m_bStop.load()) ++readAsStop;
  };
  constexpr int kRounds = 20;
  // Twenty rounds give the race between Stop and the worker's start many chances. Every final must
  // read the flag as set.
  for (int round = 0; round < kRounds; ++round) {
    m_scheduler.m_bStop = true;  // as the progress page does before Start
    ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
    m_scheduler.Stop();
    ASSERT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  }
  EXPECT_EQ(finals.load(), kRounds);
  EXPECT_EQ(readAsStop.load(), kRounds);
  EXPECT_FALSE(testkit::FileExists(m_folder / L"AllTrellan.zip"));
}

// A failed download leaves nothing at its name and none of its private files.
TEST_F(DownScheduleTest, AFailedDownloadLeavesNoFileOfItsOwn) {
  // Lists the folder's entries, skipping those whose names begin with a dot, so any leftover file
  // of the download shows up.
  auto entries = [&] {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFind find(::FindFirstFileW((m_folder / L"*").c_str(), &entry));
    for (BOOL more = find ? TRUE : FALSE; more; more = ::FindNextFileW(find.get(), &entry))
      if (entry.cFileName[0] != L'.') names.push_back(entry.cFileName);
    return names;
  };
  ASSERT_TRUE(testkit::WriteFileBytes(m_folder / L"AllTrellan.zip", "an older file"));
  // The unrouted path answers 404. After the failure, neither the older file nor any other file
  // remains.
  ExpectFailed(Download("/missing.zip", L"AllTrellan.zip"), 404);
  EXPECT_TRUE(entries().empty());

  m_server.Serve(kPackagePath, testkit::RandomBytes(100'000));
  // A zero budget fails the first write, and the folder must still end up empty.
  SetSettings([](DownScheduleSettings& s) { s.writeBlock = &WriteUntilTheDiskIsFull; });
  g_writeBudget = 0;
  ExpectFailed(Download(kPackagePath), kDownloadStatusDiskFull, L"AllTrellan.zip", 100'000);
  EXPECT_TRUE(entries().empty());
}

// A link planted at the download's name (the folder is writable by every
// user) is never written or deleted through: what it points to stays.
TEST_F(DownScheduleTest, ALinkAtTheTargetNameIsNeverFollowed) {
  testkit::TempFolder outsideFolder;
  const std::wstring outside = outsideFolder / L"precious.txt";
  ASSERT_TRUE(testkit::WriteFileBytes(outside, "keep me"));
  const std::wstring target = m_folder / L"AllTrellan.zip";
  // The link at the target points at a file outside the download folder. Neither the failed nor
  // the completed download may change what it points to.
  if (!testkit::MakeFileLink(target, outside)) GTEST_SKIP() << "no way to make a file link on this platform";

  ExpectFailed(Download("/missing.zip", L"AllTrellan.zip"), 404);
  EXPECT_EQ(testkit::ReadFileBytes(outside), "keep me");

  // The link is made again, as the failed download leaves nothing at the name.
  ASSERT_TRUE(testkit::MakeFileLink(target, outside));
  m_server.Serve(kPackagePath, "the package");
  ExpectComplete(Download(kPackagePath), "the package");
  EXPECT_EQ(testkit::ReadFileBytes(outside), "keep me");
}

// A window of the test thread that the observer sends to, as the progress page's may.
class SendingObserver : public IDownScheduleObserver {
 public:
  // A manual-reset event is set before the send, so the test knows the worker has reached
  // SendMessage. That call blocks until this thread handles the message.
  explicit SendingObserver(HWND window) : m_window(window), m_sending(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void OnDownloadNotify(DownScheduleInfo info) override {
    ++calls;
    ::SetEvent(m_sending.get());
    ::SendMessageW(m_window, WM_APP, 0, info.status);  // waits for the test thread
  }
  bool WaitSending(unsigned long ms) const { return ::WaitForSingleObject(m_sending.get(), ms) == WAIT_OBJECT_0; }
  std::atomic<int> calls{0};

 private:
  HWND m_window;
  UniqueHandleKernel m_sending;
};

// Counts the WM_APP messages handled on the test thread, to show the sent message was delivered
// while the test thread waited.
std::atomic<int> g_messagesHandled{0};

LRESULT CALLBACK CountingWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_messagesHandled;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

class ObserverWindowTest : public DownScheduleTest {
 protected:
  void SetUp() override {
    DownScheduleTest::SetUp();
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &CountingWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"TrellanDownScheduleTest";
    ::RegisterClassW(&windowClass);
    // A message-only window belonging to the test thread, so messages sent from the worker need
    // this thread to handle them.
    m_window = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
    ASSERT_NE(m_window, nullptr);
    g_messagesHandled = 0;
    // The first notification comes after a stall: a reconnect notification.
    HttpRoute route;
    route.body = testkit::RandomBytes(200'000);
    // Three stalls at 0 bytes mean the early notifications are reconnect statuses after each
    // receive time-out.
    route.faults.assign(3, {HttpFault::Kind::kStallAfter, 0});
    m_server.Route(kPackagePath, route);
  }
  void TearDown() override {
    DownScheduleTest::TearDown();
    ::DestroyWindow(m_window);
  }
  HWND m_window = nullptr;
};

TEST_F(ObserverWindowTest, RemoveObserverWhileItSendsToThisThread) {
  SendingObserver observer(m_window);
  m_scheduler.AddObserver(&observer);
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  ASSERT_TRUE(observer.WaitSending(30'000));
  // The worker holds the lock and waits for this thread in SendMessage.
  m_scheduler.RemoveObserver(&observer);
  EXPECT_EQ(g_messagesHandled.load(), 1) << "the sent message was handled while waiting";
  const int calls = observer.calls.load();
  ASSERT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
  ASSERT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
  EXPECT_EQ(observer.calls.load(), calls) << "not called after RemoveObserver returned";
  EXPECT_GT(m_recorder.Infos().size(), 1u) << "the other observer goes on hearing";
}

TEST_F(ObserverWindowTest, StopAndWaitWhileTheObserverSendsToThisThread) {
  SendingObserver observer(m_window);
  m_scheduler.AddObserver(&observer);
  ASSERT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L""));
  ASSERT_TRUE(observer.WaitSending(30'000));
  // StopAndWait must finish while the observer's sends wait on this thread, and every send must be
  // handled.
  EXPECT_TRUE(m_scheduler.StopAndWait(30'000));
  EXPECT_EQ(g_messagesHandled.load(), observer.calls.load()) << "every sent message was handled";
  EXPECT_EQ(m_recorder.Infos().back().percent, -1);
  m_scheduler.RemoveObserver(&observer);
}

TEST(DownScheduleInstance, IsOneObject) {
  // Instance returns the same object each time. It starts idle, with waits of 3000 ms to
  // reconnect, 10000 ms to receive and 1000 ms between progress notifications.
  CDownSchedule* first = CDownSchedule::Instance();
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(CDownSchedule::Instance(), first);
  EXPECT_FALSE(first->IsRunning());
  const DownScheduleSettings defaults = first->GetSettings();
  EXPECT_EQ(defaults.reconnectWaitMs, 3000u);
  EXPECT_EQ(defaults.receiveTimeoutMs, 10000u);
  EXPECT_EQ(defaults.progressIntervalMs, 1000u);
}

}  // namespace
}  // namespace trellan
