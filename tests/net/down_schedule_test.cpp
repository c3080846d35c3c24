#include "net/down_schedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "install/folder_link.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRoute;
using testkit::HttpTestServer;
using testkit::RangeAnswer;
using testkit::Recorder;

constexpr char kPackagePath[] = "/box/AllTrellan.zip";

// Polls `done` until it holds or `ms` have passed.
template <typename Predicate>
bool WaitUntil(Predicate done, unsigned long ms) {
  for (const uint64_t end = ::GetTickCount64() + ms; !done();) {
    if (::GetTickCount64() > end) return false;
    ::Sleep(5);
  }
  return true;
}

std::vector<int> ReconnectStatuses(int count) {
  std::vector<int> statuses;
  for (int n = 0; n < count; ++n) statuses.push_back(kDownloadStatusReconnectBase + n);
  return statuses;
}

class DownScheduleTest : public testkit::DownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(600'000);  // no progress notifications unless a test asks
  }

  // Starts a download of `path` and waits for its final notification and its worker.
  DownScheduleInfo Download(const std::string& path, const std::wstring& name = L"") {
    recorder_.Clear();
    scheduler_.m_bStop = true;  // as the progress page does; the worker clears it
    EXPECT_TRUE(scheduler_.Start(server_.Url(path), folder_.path(), name));
    EXPECT_TRUE(recorder_.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
    const std::vector<DownScheduleInfo> infos = recorder_.Infos();
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  // The notifications of the last download: exactly one final, and it is the last.
  void ExpectOneFinalLast() const {
    const std::vector<DownScheduleInfo> infos = recorder_.Infos();
    ASSERT_FALSE(infos.empty());
    EXPECT_TRUE(infos.back().percent == 100 || infos.back().percent == -1);
    for (size_t i = 0; i + 1 < infos.size(); ++i) {
      EXPECT_GE(infos[i].percent, 0) << i;
      EXPECT_LT(infos[i].percent, 100) << i;
    }
  }

  void ExpectFailed(const DownScheduleInfo& info, int status, const std::wstring& name = L"AllTrellan.zip") const {
    EXPECT_EQ(info.percent, -1);
    EXPECT_EQ(info.status, status);
    EXPECT_EQ(info.downloaded, 0u);
    EXPECT_EQ(info.total, 0u);
    EXPECT_EQ(info.filePath, L"");
    EXPECT_EQ(info.fileName, name);
    EXPECT_FALSE(testkit::FileExists(folder_ / name)) << "a failed download leaves no file";
    ExpectOneFinalLast();
  }

  void ExpectComplete(const DownScheduleInfo& info, const std::string& body,
                      const std::wstring& name = L"AllTrellan.zip") const {
    EXPECT_EQ(info.percent, 100);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.downloaded, body.size());
    EXPECT_EQ(info.total, body.size());
    EXPECT_EQ(info.fileName, name);
    EXPECT_EQ(info.filePath, folder_ / name);
    EXPECT_EQ(testkit::FileSha256Hex(folder_ / name), testkit::Sha256Hex(body));
    ExpectOneFinalLast();
  }

  void SetSettings(const std::function<void(DownScheduleSettings&)>& change) {
    DownScheduleSettings settings = scheduler_.GetSettings();
    change(settings);
    scheduler_.SetSettings(settings);
  }

};

TEST_F(DownScheduleTest, DownloadsAFileByteForByte) {
  const std::string body = testkit::RandomBytes(3 * 1024 * 1024 + 17);
  server_.Serve(kPackagePath, body);
  const DownScheduleInfo final = Download(std::string(kPackagePath) + "?v=3");
  ExpectComplete(final, body);
  EXPECT_EQ(scheduler_.m_bStop.load(), false) << "the worker clears the stop flag";

  const std::vector<testkit::HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].head,
            "GET /box/AllTrellan.zip HTTP/1.1\r\nHost:127.0.0.1:" + std::to_string(server_.Port()) +
                "\r\nAccept:*/*\r\nUser-Agent:Mozilla/4.0 (compatible; MSIE 5.00; Windows 98)\r\n"
                "Connection:Keep-Alive\r\n\r\n")
      << "the URL's port in the Host line, no query, no Range";
}

TEST_F(DownScheduleTest, FileNameFromStartWinsOverTheUrl) {
  server_.Serve("/box/ToolList/7_2.zip", "zip bytes");
  ExpectComplete(Download("/box/ToolList/7_2.zip", L"工具.zip"), "zip bytes", L"工具.zip");
  EXPECT_FALSE(testkit::FileExists(folder_ / L"7_2.zip"));
  ExpectComplete(Download("/box/ToolList/7_2.zip"), "zip bytes", L"7_2.zip");
}

TEST_F(DownScheduleTest, ProgressRisesSteadilyToOneHundred) {
  SetSettings([](DownScheduleSettings& s) { s.progressIntervalMs = 40; });
  HttpRoute route;
  route.body = testkit::RandomBytes(2 * 1024 * 1024 + 3);
  route.paceBytes = 64 * 1024;
  route.paceMilliseconds = 15;
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);

  const std::vector<DownScheduleInfo> infos = recorder_.Infos();
  ASSERT_GE(infos.size(), 4u) << "several progress notifications, then the final one";
  uint32_t previous = 0;
  for (size_t i = 0; i + 1 < infos.size(); ++i) {
    const DownScheduleInfo& info = infos[i];
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(info.total, route.body.size());
    EXPECT_GE(info.downloaded, previous);
    EXPECT_EQ(info.percent, static_cast<int>(uint64_t{info.downloaded} * 100 / route.body.size()));
    EXPECT_GT(info.currentSpeed, 0.0);
    EXPECT_GT(info.averageSpeed, 0.0);
    EXPECT_EQ(info.filePath, folder_ / L"AllTrellan.zip");
    previous = info.downloaded;
  }
}

TEST_F(DownScheduleTest, NotFoundFailsWithItsStatus) {
  server_.Serve(kPackagePath, "<html>gone</html>", 404);
  ASSERT_TRUE(testkit::WriteFileBytes(folder_ / L"AllTrellan.zip", "an older file"));
  ExpectFailed(Download(kPackagePath), 404);
  EXPECT_EQ(recorder_.Infos().size(), 1u);

  HttpRoute bare;  // an error page without a length still reports its status
  bare.rawHead = "HTTP/1.1 404 Not Found\r\nConnection: close\r\n\r\n";
  bare.closeAfterResponse = true;
  server_.Route(kPackagePath, bare);
  ExpectFailed(Download(kPackagePath), 404);
}

TEST_F(DownScheduleTest, NoServerFailsWithMinusOne) {
  const std::wstring url = L"http://127.0.0.1:1/box/AllTrellan.zip";  // nothing listens on port 1
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(url, folder_.path(), L""));
  ASSERT_TRUE(recorder_.WaitFinal(kFinishWaitMs));
  ExpectFailed(recorder_.Infos().back(), -1);
}

TEST_F(DownScheduleTest, UnparsableUrlFailsWithoutConnecting) {
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(L"http://127.0.0.1", folder_.path(), L"pkg.zip"));
  ASSERT_TRUE(recorder_.WaitFinal(kFinishWaitMs));
  ExpectFailed(recorder_.Infos().back(), -1, L"pkg.zip");
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(DownScheduleTest, EmptyUrlOrFolderStartsNothing) {
  server_.Serve(kPackagePath, "x");
  EXPECT_FALSE(scheduler_.Start(L"", folder_.path(), L""));
  EXPECT_FALSE(scheduler_.Start(server_.Url(kPackagePath), L"", L""));
  EXPECT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  EXPECT_TRUE(recorder_.Infos().empty());
  EXPECT_EQ(server_.ConnectionCount(), 0u);
}

TEST_F(DownScheduleTest, ObserverAddedTwiceHearsOnce) {
  scheduler_.AddObserver(&recorder_);
  server_.Serve(kPackagePath, "abc");
  ExpectComplete(Download(kPackagePath), "abc");
  EXPECT_EQ(recorder_.Infos().size(), 1u);
}

// ---- The announced length ----

struct LengthCase {
  const char* name;
  std::string head;  // the whole response head; the body "hello" follows
  bool completes;
};

class ContentLengthTest : public DownScheduleTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ContentLengthTest, OnlyAPlainLengthIsTrusted) {
  HttpRoute route;
  route.rawHead = GetParam().head;
  route.body = "hello";
  server_.Route(kPackagePath, route);
  const DownScheduleInfo final = Download(kPackagePath);
  if (GetParam().completes) {
    ExpectComplete(final, "hello");
  } else {
    ExpectFailed(final, -1);
    EXPECT_EQ(server_.RequestCount(kPackagePath), 1u) << "no reconnect";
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
  route.headerPadding = 1100;
  server_.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
}

TEST_F(DownScheduleTest, ZeroLengthNeverCompletes) {
  server_.Serve(kPackagePath, "");
  ExpectFailed(Download(kPackagePath), -1);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(-1);
  EXPECT_EQ(recorder_.Statuses(), expected);
  EXPECT_EQ(server_.RequestCount(kPackagePath), 6u);
}

TEST_F(DownScheduleTest, BytesAfterTheBodyAreNeverRead) {
  HttpRoute route;
  route.body = testkit::RandomBytes(300'000);
  route.trailingBytes = "<html>appended garbage</html>";
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(testkit::ReadFileBytes(folder_ / L"AllTrellan.zip").size(), route.body.size());
}

TEST_F(DownScheduleTest, ServerThatNeverAnswersFailsAfterTheReceiveTimeOut) {
  HttpRoute route;
  route.body = "never sent";
  route.faults = {{HttpFault::Kind::kNoAnswer, 0}};
  server_.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
}

// ---- Breaks and reconnects ----

struct BreakCase {
  const char* name;
  HttpFault::Kind kind;
};

class BrokenTransferTest : public DownScheduleTest, public testing::WithParamInterface<BreakCase> {
 protected:
  HttpRoute Breaking(size_t times, size_t firstPiece = 100'000) {
    HttpRoute route;
    route.body = testkit::RandomBytes(1'000'003, 7);
    route.faults.push_back({GetParam().kind, firstPiece});
    for (size_t i = 1; i < times; ++i) route.faults.push_back({GetParam().kind, 0});
    return route;
  }
};

TEST_P(BrokenTransferTest, OneBreakResumesWithRange) {
  const HttpRoute route = Breaking(1);
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(recorder_.Statuses(), (std::vector<int>{8808, 200}));
  const std::vector<testkit::HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
  EXPECT_EQ(requests[1].Header("Range"), "bytes=100000-");
  EXPECT_EQ(requests[1].Header("Host"), "127.0.0.1:" + std::to_string(server_.Port()));
  EXPECT_EQ(scheduler_.ReconnectCount(), 0);
}

TEST_P(BrokenTransferTest, FiveBreaksInARowStillComplete) {
  const HttpRoute route = Breaking(5);
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(200);
  EXPECT_EQ(recorder_.Statuses(), expected);
}

TEST_P(BrokenTransferTest, SixBreaksInARowFail) {
  const HttpRoute route = Breaking(6);
  server_.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
  std::vector<int> expected = ReconnectStatuses(5);
  expected.push_back(-1);
  EXPECT_EQ(recorder_.Statuses(), expected);
  EXPECT_EQ(server_.RequestCount(kPackagePath), 6u);
  EXPECT_EQ(scheduler_.ReconnectCount(), 0) << "giving up resets the counter";
}

TEST_P(BrokenTransferTest, DataBetweenBreaksResetsTheCount) {
  HttpRoute route = Breaking(1);
  route.faults.push_back({GetParam().kind, 100'000});  // the reconnect delivers, then breaks again
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(recorder_.Statuses(), (std::vector<int>{8808, 8808, 200}));
  const std::vector<testkit::HttpRequestRecord> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].Header("Range"), "bytes=200000-");
}

INSTANTIATE_TEST_SUITE_P(Kinds, BrokenTransferTest,
                         testing::Values(BreakCase{"Close", HttpFault::Kind::kCloseAfter},
                                         BreakCase{"Stall", HttpFault::Kind::kStallAfter}),
                         [](const testing::TestParamInfo<BreakCase>& info) { return std::string(info.param.name); });

TEST_F(DownScheduleTest, ServerIgnoringRangeRestartsTheFile) {
  HttpRoute route;
  route.body = testkit::RandomBytes(500'000, 3);
  route.faults = {{HttpFault::Kind::kCloseAfter, 200'000}};
  route.rangeAnswer = RangeAnswer::kIgnore;
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(server_.RequestCount(kPackagePath), 2u);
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
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(recorder_.Statuses(), (std::vector<int>{8808, 8809, 8810, 200}));
}

TEST_P(BadRangeAnswerTest, ForeverFails) {
  HttpRoute route;
  route.body = testkit::RandomBytes(500'000, 5);
  route.faults = {{HttpFault::Kind::kCloseAfter, 200'000}};
  route.rangeAnswer = GetParam().answer;
  server_.Route(kPackagePath, route);
  ExpectFailed(Download(kPackagePath), -1);
  EXPECT_EQ(server_.RequestCount(kPackagePath), 6u);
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
  route.faults = {{HttpFault::Kind::kCloseAfter, 1000}, {HttpFault::Kind::kNoAnswer, 0}};
  server_.Route(kPackagePath, route);
  ExpectComplete(Download(kPackagePath), route.body);
  EXPECT_EQ(recorder_.Statuses(), (std::vector<int>{8808, 8809, 200}));
}

TEST_F(DownScheduleTest, ReconnectCountCarriesOverToTheNextDownload) {
  HttpRoute stalling;
  stalling.body = testkit::RandomBytes(100'000);
  stalling.faults.assign(10, {HttpFault::Kind::kCloseAfter, 0});
  server_.Route(kPackagePath, stalling);
  recorder_.onNotify = [this](const DownScheduleInfo& info) {
    if (info.status == kDownloadStatusReconnectBase + 1) scheduler_.m_bStop = true;  // stop during the second wait
  };
  const DownScheduleInfo stopped = Download(kPackagePath);
  EXPECT_EQ(stopped.percent, -1);
  EXPECT_EQ(stopped.status, 8809) << "a stop keeps the last status";
  EXPECT_TRUE(scheduler_.m_bStop.load()) << "observers tell a stop by the flag";
  EXPECT_EQ(scheduler_.ReconnectCount(), 2);
  recorder_.onNotify = nullptr;

  HttpRoute once;
  once.body = testkit::RandomBytes(100'000, 2);
  once.faults = {{HttpFault::Kind::kCloseAfter, 0}};  // fails before any receive succeeds
  server_.Route("/box/ToolList/1_2.zip", once);
  ExpectComplete(Download("/box/ToolList/1_2.zip"), once.body, L"1_2.zip");
  EXPECT_EQ(recorder_.Statuses(), (std::vector<int>{8810, 200}));
}

// ---- Writing ----

std::atomic<uint64_t> g_writeBudget{0};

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
  server_.Serve(kPackagePath, testkit::RandomBytes(1'000'000));
  ExpectFailed(Download(kPackagePath), 200);
  EXPECT_EQ(server_.RequestCount(kPackagePath), 1u) << "a write failure is not retried";
}

TEST_F(DownScheduleTest, TargetThatCannotBeCreatedFailsWith200) {
  server_.Serve(kPackagePath, "abc");
  ASSERT_TRUE(::CreateDirectoryW((folder_ / L"AllTrellan.zip").c_str(), nullptr));
  const DownScheduleInfo final = Download(kPackagePath);
  EXPECT_EQ(final.percent, -1);
  EXPECT_EQ(final.status, 200);
  EXPECT_TRUE(testkit::FolderExists(folder_ / L"AllTrellan.zip"));
}

// ---- Running, stopping, observers ----

HttpRoute SlowRoute() {
  HttpRoute route;
  route.body = testkit::RandomBytes(1'000'000);
  route.paceBytes = 20'000;
  route.paceMilliseconds = 20;  // about a second in all
  return route;
}

TEST_F(DownScheduleTest, StartWhileRunningIsRefused) {
  server_.Route(kPackagePath, SlowRoute());
  server_.Serve("/other.zip", "other");
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  EXPECT_TRUE(scheduler_.IsRunning());
  EXPECT_FALSE(scheduler_.Start(server_.Url("/other.zip"), folder_.path(), L""));
  ASSERT_TRUE(recorder_.WaitFinal(kFinishWaitMs));
  ASSERT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  ExpectComplete(recorder_.Infos().back(), SlowRoute().body);
  EXPECT_EQ(server_.RequestCount("/other.zip"), 0u);
  EXPECT_FALSE(scheduler_.IsRunning());
}

TEST_F(DownScheduleTest, NextDownloadMayStartFromTheFinalNotification) {
  server_.Serve(kPackagePath, "core");
  server_.Serve("/box/ToolList/1_2.zip", "tool");
  std::atomic<bool> startedNext{false};
  recorder_.onNotify = [&](const DownScheduleInfo& info) {
    if (info.percent == 100 && info.fileName == L"AllTrellan.zip")
      startedNext = scheduler_.Start(server_.Url("/box/ToolList/1_2.zip"), folder_.path(), L"");
  };
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  ASSERT_TRUE(WaitUntil([&] { return recorder_.Infos().size() == 2; }, kFinishWaitMs));
  ASSERT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  EXPECT_TRUE(startedNext.load());
  const std::vector<DownScheduleInfo> infos = recorder_.Infos();
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0].fileName, L"AllTrellan.zip");
  EXPECT_EQ(infos[0].percent, 100);
  EXPECT_EQ(infos[0].downloaded, 4u) << "the final record is not touched by the next download";
  EXPECT_EQ(infos[1].fileName, L"1_2.zip");
  EXPECT_EQ(infos[1].percent, 100);
  EXPECT_EQ(testkit::ReadFileBytes(folder_ / L"AllTrellan.zip"), "core");
  EXPECT_EQ(testkit::ReadFileBytes(folder_ / L"1_2.zip"), "tool");
}

TEST_F(DownScheduleTest, StopBreaksOffAStalledReceive) {
  SetSettings([](DownScheduleSettings& s) { s.receiveTimeoutMs = 120'000; });
  HttpRoute route;
  route.body = testkit::RandomBytes(1'000'000);
  route.faults = {{HttpFault::Kind::kStallAfter, 100'000}};
  server_.Route(kPackagePath, route);
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  ASSERT_TRUE(server_.WaitForRequests(1, 10'000));
  ::Sleep(200);  // the worker is now waiting in a receive
  EXPECT_TRUE(scheduler_.StopAndWait(30'000)) << "far sooner than the two-minute time-out";
  const std::vector<DownScheduleInfo> infos = recorder_.Infos();
  ASSERT_FALSE(infos.empty());
  ExpectFailed(infos.back(), 200);
  EXPECT_TRUE(scheduler_.m_bStop.load());
  EXPECT_EQ(server_.RequestCount(kPackagePath), 1u) << "a stop does not reconnect";
}

TEST_F(DownScheduleTest, StopBeforeTheWorkerBeginsIsNotLost) {
  server_.Route(kPackagePath, SlowRoute());
  recorder_.Clear();
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  scheduler_.Stop();
  ASSERT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  ASSERT_FALSE(recorder_.Infos().empty());
  EXPECT_EQ(recorder_.Infos().back().percent, -1);
}

// Observers tell a stop from a failure by m_bStop at the final notification.
// A stop asked at once after Start usually reaches the worker before it
// begins, when it clears the flag; the stop must still show.
TEST_F(DownScheduleTest, AStopAskedBeforeTheWorkerBeginsReadsAsAStop) {
  server_.Route(kPackagePath, SlowRoute());
  std::atomic<int> finals{0};
  std::atomic<int> readAsStop{0};
  recorder_.onNotify = [&](const DownScheduleInfo& info) {
    if (info.percent != -1) return;
    ++finals;
    if (scheduler_.m_bStop.load()) ++readAsStop;
  };
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    scheduler_.m_bStop = true;  // as the progress page does before Start
    ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
    scheduler_.Stop();
    ASSERT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  }
  EXPECT_EQ(finals.load(), kRounds);
  EXPECT_EQ(readAsStop.load(), kRounds);
  EXPECT_FALSE(testkit::FileExists(folder_ / L"AllTrellan.zip"));
}

// A failed download leaves nothing at its name and none of its private files.
TEST_F(DownScheduleTest, AFailedDownloadLeavesNoFileOfItsOwn) {
  auto entries = [&] {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    UniqueFind find(::FindFirstFileW((folder_ / L"*").c_str(), &entry));
    for (BOOL more = find ? TRUE : FALSE; more; more = ::FindNextFileW(find.get(), &entry))
      if (entry.cFileName[0] != L'.') names.push_back(entry.cFileName);
    return names;
  };
  ASSERT_TRUE(testkit::WriteFileBytes(folder_ / L"AllTrellan.zip", "an older file"));
  ExpectFailed(Download("/missing.zip", L"AllTrellan.zip"), 404);
  EXPECT_TRUE(entries().empty());

  server_.Serve(kPackagePath, testkit::RandomBytes(100'000));
  SetSettings([](DownScheduleSettings& s) { s.writeBlock = &WriteUntilTheDiskIsFull; });
  g_writeBudget = 0;
  ExpectFailed(Download(kPackagePath), 200);
  EXPECT_TRUE(entries().empty());
}

// A link planted at the download's name (the folder is writable by every
// user) is never written or deleted through: what it points to stays.
TEST_F(DownScheduleTest, ALinkAtTheTargetNameIsNeverFollowed) {
  testkit::TempFolder outsideFolder;
  const std::wstring outside = outsideFolder / L"precious.txt";
  ASSERT_TRUE(testkit::WriteFileBytes(outside, "keep me"));
  const std::wstring target = folder_ / L"AllTrellan.zip";
  if (!testkit::MakeFileLink(target, outside)) GTEST_SKIP() << "no way to make a file link on this platform";

  ExpectFailed(Download("/missing.zip", L"AllTrellan.zip"), 404);
  EXPECT_EQ(testkit::ReadFileBytes(outside), "keep me");

  ASSERT_TRUE(testkit::MakeFileLink(target, outside));
  server_.Serve(kPackagePath, "the package");
  ExpectComplete(Download(kPackagePath), "the package");
  EXPECT_EQ(testkit::ReadFileBytes(outside), "keep me");
}

// A window of the test thread that the observer sends to, as the progress page's may.
class SendingObserver : public IDownScheduleObserver {
 public:
  explicit SendingObserver(HWND window) : window_(window), sending_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  void OnDownloadNotify(DownScheduleInfo info) override {
    ++calls;
    ::SetEvent(sending_.get());
    ::SendMessageW(window_, WM_APP, 0, info.status);  // waits for the test thread
  }
  bool WaitSending(unsigned long ms) const { return ::WaitForSingleObject(sending_.get(), ms) == WAIT_OBJECT_0; }
  std::atomic<int> calls{0};

 private:
  HWND window_;
  UniqueHandleKernel sending_;
};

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
    window_ = ::CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
    ASSERT_NE(window_, nullptr);
    g_messagesHandled = 0;
    // The first notification comes after a stall: a reconnect notification.
    HttpRoute route;
    route.body = testkit::RandomBytes(200'000);
    route.faults.assign(3, {HttpFault::Kind::kStallAfter, 0});
    server_.Route(kPackagePath, route);
  }
  void TearDown() override {
    DownScheduleTest::TearDown();
    ::DestroyWindow(window_);
  }
  HWND window_ = nullptr;
};

TEST_F(ObserverWindowTest, RemoveObserverWhileItSendsToThisThread) {
  SendingObserver observer(window_);
  scheduler_.AddObserver(&observer);
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  ASSERT_TRUE(observer.WaitSending(30'000));
  // The worker holds the lock and waits for this thread in SendMessage.
  scheduler_.RemoveObserver(&observer);
  EXPECT_EQ(g_messagesHandled.load(), 1) << "the sent message was handled while waiting";
  const int calls = observer.calls.load();
  ASSERT_TRUE(recorder_.WaitFinal(kFinishWaitMs));
  ASSERT_TRUE(scheduler_.WaitForWorker(kFinishWaitMs));
  EXPECT_EQ(observer.calls.load(), calls) << "not called after RemoveObserver returned";
  EXPECT_GT(recorder_.Infos().size(), 1u) << "the other observer goes on hearing";
}

TEST_F(ObserverWindowTest, StopAndWaitWhileTheObserverSendsToThisThread) {
  SendingObserver observer(window_);
  scheduler_.AddObserver(&observer);
  ASSERT_TRUE(scheduler_.Start(server_.Url(kPackagePath), folder_.path(), L""));
  ASSERT_TRUE(observer.WaitSending(30'000));
  EXPECT_TRUE(scheduler_.StopAndWait(30'000));
  EXPECT_EQ(g_messagesHandled.load(), observer.calls.load()) << "every sent message was handled";
  EXPECT_EQ(recorder_.Infos().back().percent, -1);
  scheduler_.RemoveObserver(&observer);
}

TEST(DownScheduleInstance, IsOneObject) {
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
