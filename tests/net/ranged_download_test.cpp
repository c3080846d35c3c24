// Large files over several ranged connections: assembly, answers that do not
// fit, failing ranges, and ranges kept across runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "net/expected_download.h"
#include "net/partial_download.h"
#include "support/sha256_hasher.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::HttpFault;
using testkit::HttpRequestRecord;
using testkit::HttpRoute;
using testkit::RangeAnswer;

// Target() names the saved file after this path's last part.
constexpr char kPackagePath[] = "/box/AllTrellan.zip";
// Every route starts with this etag; If-Range headers and kept records are checked against it.
constexpr char kEtag[] = "\"9a1-r6\"";
// Sizes are set just around the smallest size that gets ranged, so cases fall on either side of
// it.
constexpr size_t kThreshold = kRangedDownloadMinSize;

// A server that takes ranges; each connection paced, so that several run at once.
HttpRoute RangedPackage(size_t size, unsigned seed = 11) {
  HttpRoute route;
  route.body = testkit::RandomBytes(size, seed);
  route.etag = kEtag;
  // Accept-Ranges marks the server as taking ranges; the one-connection cases clear it or set it
  // to none.
  route.extraHeaders = "Accept-Ranges: bytes\r\n";
  route.paceBytes = 64 * 1024;
  route.paceMilliseconds = 4;
  return route;
}

// A range request asked for bytes N-M (not an open end).
bool HasClosedRange(const HttpRequestRecord& request) {
  const std::string range = request.Header("Range");
  // An open range "bytes=N-" ends in a dash; a request with no Range header yields an empty string
  // and counts as not closed.
  return !range.empty() && range.back() != '-';
}

// [first, last] of a "bytes=N-M" request.
ByteRange AskedRange(const HttpRequestRecord& request) {
  // Drops the six-character "bytes=" prefix; callers first check HasClosedRange, since an open
  // range has no last byte to parse.
  const std::string range = request.Header("Range").substr(6);
  const size_t dash = range.find('-');
  // The inclusive last byte becomes an exclusive end: "bytes=100-199" gives [100, 200).
  return {static_cast<uint32_t>(std::stoul(range.substr(0, dash))),
          static_cast<uint32_t>(std::stoul(range.substr(dash + 1)) + 1)};
}

class RangedDownloadTest : public testkit::DownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(20);
    if (kMaxDownloadConnections < 2) GTEST_SKIP() << "built for one connection per download";
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.maxConnections = kMaxDownloadConnections;
    settings.growthWindowMs = 0;   // every connection at once: the rate rule is the benchmark's
    settings.growthFactor = 0.0;
    // Small receive blocks mean many placements per range and many prefix reports.
    settings.receiveBlockSize = 32 * 1024;
    // Each time the bytes held from 0 grow, the scheduler reports the new end; ReadPrefix copies
    // the new bytes so a test can compare them with the body.
    settings.onContiguousPrefix = [this](HANDLE file, uint32_t end) { ReadPrefix(file, end); };
    m_scheduler.SetSettings(settings);
  }

  // What a hasher fed at the observer point would see: [0, end) read through the handle.
  void ReadPrefix(HANDLE file, uint32_t end) {
    std::lock_guard lock(m_prefixMutex);
    // A report at or below what was already copied, including a repeat of the same end, is a
    // fault.
    if (end <= m_prefix.size()) {
      m_prefixFault = true;  // it only grows
      return;
    }
    const size_t from = m_prefix.size();
    m_prefix.resize(end);
    // The read position goes through OVERLAPPED instead of a seek; Offset alone covers it, since
    // ends are uint32_t.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(from);
    DWORD got = 0;
    // A failed or short read is a fault as well.
    if (!::ReadFile(file, m_prefix.data() + from, static_cast<DWORD>(end - from), &got, &at) || got != end - from)
      m_prefixFault = true;
  }

  DownScheduleInfo Run(PartialDownload partial = PartialDownload::kDiscard,
                       std::shared_ptr<CExpectedDownload> expected = nullptr) {
    // Each run clears the notices and notes how many requests came before it, so RunRequests and
    // ClosedRangeRequests see only this run.
    m_recorder.Clear();
    m_firstRequest = m_server.Requests().size();
    {
      std::lock_guard lock(m_prefixMutex);
      m_prefix.clear();
      m_prefixFault = false;
    }
    m_scheduler.m_bStop = true;
    EXPECT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L"", partial, std::move(expected)));
    EXPECT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    // With no notice at all, a default-constructed info comes back for the callers' checks to
    // judge.
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  std::vector<HttpRequestRecord> RunRequests() const {
    const std::vector<HttpRequestRecord> all = m_server.Requests();
    return std::vector<HttpRequestRecord>(all.begin() + static_cast<std::ptrdiff_t>(m_firstRequest), all.end());
  }

  size_t ClosedRangeRequests() const {
    const std::vector<HttpRequestRecord> requests = RunRequests();
    return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), HasClosedRange));
  }

  std::wstring Target() const { return m_folder / L"AllTrellan.zip"; }

  // Exact means 100 percent, every byte counted, and the saved file's SHA-256 equal to the body's.
  void ExpectExact(const DownScheduleInfo& final, const std::string& body) const {
    EXPECT_EQ(final.percent, 100);
    EXPECT_EQ(final.downloaded, body.size());
    EXPECT_EQ(testkit::FileSha256Hex(Target()), testkit::Sha256Hex(body));
  }

  // Progress never goes back, and never past the size.
  void ExpectMonotonicProgress(size_t size) const {
    uint32_t last = 0;
    for (const DownScheduleInfo& info : m_recorder.Infos()) {
      // Notices with a negative percent, which failures report, carry no progress to compare.
      if (info.percent < 0) continue;
      EXPECT_GE(info.downloaded, last) << "at status " << info.status;
      EXPECT_LE(info.downloaded, size);
      // Keeps the highest count seen, even after an EXPECT above has failed.
      last = std::max(last, info.downloaded);
    }
  }

  // The observer point saw the whole file, in order, as it was written.
  void ExpectPrefixFed(const std::string& body) {
    std::lock_guard lock(m_prefixMutex);
    EXPECT_FALSE(m_prefixFault);
    EXPECT_TRUE(m_prefix == body) << "the bytes at the observer point are the file's";
  }

  // Requests before this index belong to earlier runs in the same test.
  size_t m_firstRequest = 0;
  // ReadPrefix and the checks share m_prefix and m_prefixFault only under this mutex.
  std::mutex m_prefixMutex;
  std::string m_prefix;
  bool m_prefixFault = false;
};

struct AssemblyCase {
  const char* name;
  size_t size;
  bool ranged;
};

class RangedAssemblyTest : public RangedDownloadTest, public testing::WithParamInterface<AssemblyCase> {};

TEST_P(RangedAssemblyTest, FileIsByteExact) {
  const HttpRoute route = RangedPackage(GetParam().size);
  m_server.Route(kPackagePath, route);
  ExpectExact(Run(), route.body);
  ExpectMonotonicProgress(route.body.size());
  const std::vector<HttpRequestRecord> requests = RunRequests();
  ASSERT_FALSE(requests.empty());
  // Ranged or not, the first request asks for the whole file with no Range header.
  EXPECT_FALSE(requests[0].HasHeader("Range")) << "the first answer decides";
  if (!GetParam().ranged) {
    EXPECT_EQ(requests.size(), 1u) << "below the threshold: one connection";
    return;
  }
  // At least one closed range ran, and each closed range must be non-empty and lie within the
  // file.
  EXPECT_GE(ClosedRangeRequests(), 1u);
  for (const HttpRequestRecord& request : requests) {
    if (!HasClosedRange(request)) continue;
    EXPECT_EQ(request.Header("If-Range"), kEtag) << "every range is held to the first answer's file";
    const ByteRange asked = AskedRange(request);
    EXPECT_LT(asked.first, asked.end);
    EXPECT_LE(asked.end, route.body.size());
  }
  // Only the ranged cases reach here; the single-connection case returned above.
  ExpectPrefixFed(route.body);
}

// OddSize is 3/2 of the threshold plus 7. OneByteUnderTheThreshold must stay on a single request.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RangedAssemblyTest,
    testing::Values(AssemblyCase{"OneByteOverTheThreshold", kThreshold + 1, true},
                    AssemblyCase{"OddSize", 3 * kThreshold / 2 + 7, true},  // not divisible by any connection count
                    AssemblyCase{"PrimeSize", 10'485'767, true},
                    AssemblyCase{"OneByteUnderTheThreshold", kThreshold - 1, false}),
    [](const testing::TestParamInfo<AssemblyCase>& info) { return std::string(info.param.name); });

struct OneConnectionCase {
  const char* name;
  // A change to the route or settings that should keep the download on one connection.
  void (*change)(HttpRoute& route, DownScheduleSettings& settings);
};

class OneConnectionTest : public RangedDownloadTest, public testing::WithParamInterface<OneConnectionCase> {};

TEST_P(OneConnectionTest, FetchesAsToday) {
  HttpRoute route = RangedPackage(kThreshold + 1);
  DownScheduleSettings settings = m_scheduler.GetSettings();
  // The case's change is written back before the route is set, so it is in force when Run starts.
  GetParam().change(route, settings);
  m_scheduler.SetSettings(settings);
  m_server.Route(kPackagePath, route);
  ExpectExact(Run(), route.body);
  const std::vector<HttpRequestRecord> requests = RunRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].HasHeader("Range"));
}

// The server sends no Accept-Ranges header, says none, or sends no etag to hold ranges to.
// Otherwise the settings allow one connection.
INSTANTIATE_TEST_SUITE_P(
    Cases, OneConnectionTest,
    testing::Values(
        OneConnectionCase{"ServerWithoutRangeSupport", [](HttpRoute& r, DownScheduleSettings&) { r.extraHeaders.clear(); }},
        OneConnectionCase{"ServerRefusingRanges",
                          [](HttpRoute& r, DownScheduleSettings&) { r.extraHeaders = "Accept-Ranges: none\r\n"; }},
        OneConnectionCase{"NoValidator", [](HttpRoute& r, DownScheduleSettings&) { r.etag.clear(); }},
        OneConnectionCase{"OneConnectionSetting", [](HttpRoute&, DownScheduleSettings& s) { s.maxConnections = 1; }}),
    [](const testing::TestParamInfo<OneConnectionCase>& info) { return std::string(info.param.name); });

struct WrongAnswerCase {
  const char* name;
  RangeAnswer answer;
};

class WrongRangeAnswerTest : public RangedDownloadTest, public testing::WithParamInterface<WrongAnswerCase> {};

// However the first ranged answer goes wrong, the file must still come out whole.
TEST_P(WrongRangeAnswerTest, FallsBackToOneConnectionFromTheBytesHeld) {
  HttpRoute route = RangedPackage(kThreshold + 1);
  route.rangeAnswers = {GetParam().answer};  // the first range asked for; later ones are honoured
  m_server.Route(kPackagePath, route);
  ExpectExact(Run(), route.body);
  ExpectMonotonicProgress(route.body.size());
  // One connection went on to the end: from the bytes held from 0 on (an open
  // range held to the validator), or from 0 when there were none.
  const std::vector<HttpRequestRecord> requests = RunRequests();
  // The first request, the range answered wrongly, and the one that goes on to the end make at
  // least three.
  ASSERT_GE(requests.size(), 3u);
  const HttpRequestRecord& last = requests.back();
  EXPECT_FALSE(HasClosedRange(last)) << last.Header("Range");
  // An open range must be held to the etag; going on from 0 sends no Range, so there is nothing to
  // check.
  if (last.HasHeader("Range")) {
    EXPECT_EQ(last.Header("If-Range"), kEtag);
  }
}

// The first range is answered with the whole file as 200, a Content-Range that does not match, no
// Content-Range, or 503.
INSTANTIATE_TEST_SUITE_P(
    Answers, WrongRangeAnswerTest,
    testing::Values(WrongAnswerCase{"WholeFileInsteadOf206", RangeAnswer::kIgnore},
                    WrongAnswerCase{"WrongContentRange", RangeAnswer::kWrongContentRange},
                    WrongAnswerCase{"NoContentRange", RangeAnswer::kNoContentRange},
                    WrongAnswerCase{"ServiceUnavailable", RangeAnswer::kServiceUnavailable}),
    [](const testing::TestParamInfo<WrongAnswerCase>& info) { return std::string(info.param.name); });

TEST_F(RangedDownloadTest, ConnectionOnTrialTakesItsShareFromTheEndAndAddingNothingEnds) {
  // No gain is ever enough: the second connection is judged and ends (it
  // finishes a nearly done trial, or is cut where it stands and its rest is
  // fetched by the first connection reading on or by a connection out of
  // work). Whichever way it goes, the file is whole.
  DownScheduleSettings settings = m_scheduler.GetSettings();
  settings.maxConnections = 2;
  settings.growthWindowMs = 100;
  // With a factor this large, no trial connection ever shows gain enough to stay.
  settings.growthFactor = 1000.0;
  m_scheduler.SetSettings(settings);
  const HttpRoute route = RangedPackage(3 * kThreshold + 5);
  m_server.Route(kPackagePath, route);
  ExpectExact(Run(), route.body);
  ExpectMonotonicProgress(route.body.size());
  ExpectPrefixFed(route.body);

  // Only closed ranges are shares taken from a split, so the first one asked is the trial's.
  std::vector<ByteRange> asked;
  for (const HttpRequestRecord& request : RunRequests()) {
    if (HasClosedRange(request)) asked.push_back(AskedRange(request));
  }
  ASSERT_GE(asked.size(), 1u);
  EXPECT_EQ(asked[0].end, route.body.size()) << "a trial takes its share from the end of the range it splits";
  EXPECT_LT(asked[0].end - asked[0].first, route.body.size() / 4) << "a trial's share, not half of what is left";
}

TEST_F(RangedDownloadTest, FileChangedOnTheServerMidwayComesWholeFromTheNewFile) {
  // Large enough that connections which finish early take over ranges after the change.
  const HttpRoute old = RangedPackage(3 * kThreshold, 11);
  // Seeds 11 and 12 give different bytes, and the new body is 4321 bytes longer, so any byte kept
  // from the old file would show in the hash or the size.
  HttpRoute changed = RangedPackage(3 * kThreshold + 4321, 12);
  changed.etag = "\"9a1-r7\"";
  m_server.Route(kPackagePath, old);
  bool swapped = false;
  // Swaps once, at the first notice between 10 and 99 percent; the flag keeps later notices from
  // swapping again.
  m_recorder.onNotify = [&](const DownScheduleInfo& info) {
    if (!swapped && info.percent >= 10 && info.percent < 100) {
      swapped = true;
      m_server.Route(kPackagePath, changed);  // ranges asked for from now on meet another validator
    }
  };
  const DownScheduleInfo final = Run();
  // Cleared before swapped and changed, which the lambda holds by reference, go out of scope.
  m_recorder.onNotify = nullptr;
  ASSERT_TRUE(swapped);
  ExpectExact(final, changed.body);
}

TEST_F(RangedDownloadTest, RangeDroppingFiveTimesInARowStillCompletes) {
  HttpRoute route = RangedPackage(kThreshold + 1);
  // The same range is dropped before any byte, five times in a row.
  route.sameRangeFaults.assign(5, HttpFault{HttpFault::Kind::kCloseAfter, 0});
  m_server.Route(kPackagePath, route);
  ExpectExact(Run(), route.body);
  ExpectMonotonicProgress(route.body.size());
  std::vector<int> reconnects;
  for (int status : m_recorder.Statuses()) {
    // Statuses at or above the reconnect base mark reconnect attempts.
    if (status >= kDownloadStatusReconnectBase) reconnects.push_back(status);
  }
  // Five drops give five reconnect statuses, counting up by one per attempt.
  EXPECT_EQ(reconnects, (std::vector<int>{8808, 8809, 8810, 8811, 8812}));
  ExpectPrefixFed(route.body);
}

TEST_F(RangedDownloadTest, RangeDroppingSixTimesFailsAndKeepsItsRangesForTheNextRun) {
  HttpRoute route = RangedPackage(kThreshold + 1);
  // One drop more than the test above, and the download gives up with no response.
  route.sameRangeFaults.assign(6, HttpFault{HttpFault::Kind::kCloseAfter, 0});
  m_server.Route(kPackagePath, route);
  // kKeep leaves the partial file and its record on disk.
  const DownScheduleInfo failed = Run(PartialDownload::kKeep);
  EXPECT_EQ(failed.percent, -1);
  EXPECT_EQ(failed.status, kDownloadStatusNoResponse);

  PartialRecord kept;
  ASSERT_TRUE(ParsePartialRecord(testkit::ReadFileBytes(PartialRecordPath(Target())), kept));
  EXPECT_EQ(kept.validator, kEtag);
  EXPECT_EQ(kept.total, route.body.size());
  const std::string partial = testkit::ReadFileBytes(Target());
  // held is the file's length on disk, the end of the last range, not a sum; HeldBytes gives the
  // sum when there are gaps.
  ASSERT_EQ(partial.size(), kept.held);
  // A record with no ranges holds the bytes from 0 up to held.
  std::vector<ByteRange> ranges = kept.ranges.empty() ? std::vector<ByteRange>{{0, kept.held}} : kept.ranges;
  for (const ByteRange& range : ranges) {
    EXPECT_EQ(partial.compare(range.first, range.end - range.first, route.body, range.first, range.end - range.first), 0)
        << "the bytes recorded are the file's";
  }

  // The next run fetches only what is missing.
  const uint32_t heldBytes = HeldBytes(ranges);
  ExpectExact(Run(PartialDownload::kKeep), route.body);
  EXPECT_FALSE(testkit::FileExists(PartialRecordPath(Target())));
  const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos[0].downloaded, heldBytes) << "progress starts from every range held";
  ExpectMonotonicProgress(route.body.size());
  for (const HttpRequestRecord& request : RunRequests()) {
    if (!HasClosedRange(request)) continue;
    const ByteRange asked = AskedRange(request);
    for (const ByteRange& held : ranges)
      EXPECT_TRUE(asked.end <= held.first || asked.first >= held.end) << request.Header("Range") << " asks for held bytes";
  }
}

TEST_F(RangedDownloadTest, StoppedRunKeepsEveryRangeAndTheNextRunFetchesOnlyTheGaps) {
  const HttpRoute route = RangedPackage(2 * kThreshold + 3);
  m_server.Route(kPackagePath, route);
  m_recorder.onNotify = [this](const DownScheduleInfo& info) {
    // Stop may be called on several notices before the run ends.
    if (info.percent >= 30 && info.percent < 100) m_scheduler.Stop();
  };
  EXPECT_EQ(Run(PartialDownload::kKeep).percent, -1);
  m_recorder.onNotify = nullptr;
  // At least two closed ranges ran, so bytes can be held past a gap.
  ASSERT_GE(ClosedRangeRequests(), 2u);

  PartialRecord kept;
  ASSERT_TRUE(ParsePartialRecord(testkit::ReadFileBytes(PartialRecordPath(Target())), kept));
  ASSERT_GE(kept.ranges.size(), 2u) << "several ranges held past a gap";
  const std::string partial = testkit::ReadFileBytes(Target());
  ASSERT_EQ(partial.size(), kept.held);
  for (const ByteRange& range : kept.ranges)
    EXPECT_EQ(partial.compare(range.first, range.end - range.first, route.body, range.first, range.end - range.first), 0);

  // Bytes sent so far are noted so the next run's traffic can be measured alone.
  const size_t sentBefore = m_server.BodyBytesSent(kPackagePath);
  ExpectExact(Run(PartialDownload::kKeep), route.body);
  const std::vector<HttpRequestRecord> requests = RunRequests();
  ASSERT_FALSE(requests.empty());
  // The resume opens with an open range from the record's ResumeOffset, held to the etag.
  EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(ResumeOffset(kept)) + "-");
  EXPECT_EQ(requests[0].Header("If-Range"), kEtag);
  const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos[0].downloaded, HeldBytes(kept.ranges));
  ExpectMonotonicProgress(route.body.size());
  for (const HttpRequestRecord& request : requests) {
    if (!HasClosedRange(request)) continue;
    const ByteRange asked = AskedRange(request);
    for (const ByteRange& held : kept.ranges)
      EXPECT_TRUE(asked.end <= held.first || asked.first >= held.end) << request.Header("Range") << " asks for held bytes";
  }
  // Only the gaps travel again, give or take what was in flight when a range was cut.
  EXPECT_LT(m_server.BodyBytesSent(kPackagePath) - sentBefore, route.body.size() - HeldBytes(kept.ranges) + 4u * 1024 * 1024);
}

TEST_F(RangedDownloadTest, ConnectionThatReadAWholeRangeAsksForTheNextOnIt) {
  // Ranges held from an earlier run leave three gaps, and no window ends, so
  // no connection opens on trial: the first answer fills the first gap and is
  // closed short, a new connection fetches the second gap, and that one, its
  // answer read whole, asks for the third on the same connection.
  DownScheduleSettings settings = m_scheduler.GetSettings();
  settings.growthWindowMs = 600'000;
  m_scheduler.SetSettings(settings);
  const HttpRoute route = RangedPackage(3 * kThreshold);
  m_server.Route(kPackagePath, route);
  m_recorder.onNotify = [this](const DownScheduleInfo& info) {
    if (info.percent >= 1 && info.percent < 100) m_scheduler.Stop();
  };
  EXPECT_EQ(Run(PartialDownload::kKeep).percent, -1);
  m_recorder.onNotify = nullptr;
  PartialRecord record;  // the earlier run's, for its URL and validator
  ASSERT_TRUE(ParsePartialRecord(testkit::ReadFileBytes(PartialRecordPath(Target())), record));
  // The file is cut into sixths; the last gap [5*sixth, size) also takes any remainder of the
  // division. With a size of 600, the held ranges are [0,100), [200,300) and [400,500), and the
  // gaps are [100,200), [300,400) and [500,600).
  const uint32_t sixth = static_cast<uint32_t>(route.body.size() / 6);
  // The stopped run's record supplies only the URL and validator; its ranges and held are replaced
  // here.
  record.ranges = {{0, sixth}, {2 * sixth, 3 * sixth}, {4 * sixth, 5 * sixth}};
  record.held = 5 * sixth;
  // Gaps are zero-filled, so the file's length equals held.
  std::string partial(record.held, '\0');
  for (const ByteRange& range : record.ranges)
    partial.replace(range.first, range.end - range.first, route.body, range.first, range.end - range.first);
  ASSERT_TRUE(testkit::WriteFileBytes(Target(), partial));
  ASSERT_TRUE(testkit::WriteFileBytes(PartialRecordPath(Target()), FormatPartialRecord(record)));

  ExpectExact(Run(PartialDownload::kKeep), route.body);
  const std::vector<HttpRequestRecord> requests = RunRequests();
  // Exactly three requests: the first answer, then one closed range per remaining gap.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].Header("Range"), "bytes=" + std::to_string(3 * sixth) + "-" + std::to_string(4 * sixth - 1));
  // 0 marks a request that opened its connection; 1 marks the next request carried on that
  // connection.
  EXPECT_EQ(requests[1].onConnection, 0u);
  EXPECT_EQ(requests[2].Header("Range"), "bytes=" + std::to_string(5 * sixth) + "-" + std::to_string(route.body.size() - 1));
  EXPECT_EQ(requests[2].onConnection, 1u) << "the last gap came on the connection that read the second one whole";
}

TEST_F(RangedDownloadTest, FullDiskDuringRangesKeepsNothing) {
  // A captureless lambda can only reach a static. The count is atomic because several connections
  // may write at once.
  static std::atomic<int> writes{0};
  writes = 0;
  DownScheduleSettings settings = m_scheduler.GetSettings();
  settings.writeBlock = [](HANDLE file, const char* data, DWORD size) {
    // After 40 writes succeed, every further write fails with ERROR_DISK_FULL.
    if (++writes > 40) {
      ::SetLastError(ERROR_DISK_FULL);
      return false;
    }
    DWORD written = 0;
    // A write counts only if every byte went out.
    return ::WriteFile(file, data, size, &written, nullptr) && written == size;
  };
  m_scheduler.SetSettings(settings);
  const HttpRoute route = RangedPackage(kThreshold + 1);
  m_server.Route(kPackagePath, route);
  const DownScheduleInfo final = Run(PartialDownload::kKeep);
  EXPECT_EQ(final.percent, -1);
  EXPECT_EQ(final.status, kDownloadStatusDiskFull);
  // The size is still reported even though the download failed.
  EXPECT_EQ(final.total, route.body.size());
  // Even with kKeep, a full disk leaves neither the file nor its record.
  EXPECT_FALSE(testkit::FileExists(Target()));
  EXPECT_FALSE(testkit::FileExists(PartialRecordPath(Target())));
}

// A file bound to its release manifest line while it comes over several
// connections: the hash follows the bytes held from 0 as the ranges fill
// them, and starts again with them when one connection goes on from byte 0.
struct BoundCase {
  const char* name;
  RangeAnswer firstRangeAnswer;  // kHonour: every range as asked
  bool listsTheseBytes;          // else the line names other bytes of the same size
};

class RangedBoundDownloadTest : public RangedDownloadTest, public testing::WithParamInterface<BoundCase> {};

TEST_P(RangedBoundDownloadTest, MatchesOnlyTheListedBytes) {
  const BoundCase& c = GetParam();
  HttpRoute route = RangedPackage(2 * kThreshold + 5);
  route.rangeAnswers = {c.firstRangeAnswer};
  m_server.Route(kPackagePath, route);
  // A different seed gives other bytes of the same size, so only the hash can tell them apart.
  const std::string listed = c.listsTheseBytes ? route.body : testkit::RandomBytes(route.body.size(), 99);
  auto expected = std::make_shared<CExpectedDownload>(listed.size(), *Sha256OfBytes(listed));
  const DownScheduleInfo final = Run(PartialDownload::kKeep, expected);
  EXPECT_GE(ClosedRangeRequests(), 1u) << "ranges ran";
  // Take hands over the matched file; it is invalid when nothing matched.
  UniqueFile matched = expected->Take();
  if (c.listsTheseBytes) {
    EXPECT_EQ(final.percent, 100);
    ASSERT_TRUE(matched.valid()) << "the matched file is handed over";
    matched.reset();  // held against every other opener until then
    EXPECT_EQ(testkit::FileSha256Hex(Target()), testkit::Sha256Hex(route.body));
  } else {
    EXPECT_EQ(final.percent, -1);
    EXPECT_EQ(final.status, kDownloadStatusNotAsExpected);
    EXPECT_FALSE(matched.valid());
    EXPECT_FALSE(testkit::FileExists(Target())) << "nothing of it is kept";
    EXPECT_FALSE(testkit::FileExists(PartialRecordPath(Target())));
  }
}

// In the fallback case, the first range gets the whole file, so one connection goes on from byte 0
// and the hash must start again with it.
INSTANTIATE_TEST_SUITE_P(
    Lines, RangedBoundDownloadTest,
    testing::Values(BoundCase{"Listed", RangeAnswer::kHonour, true},
                    BoundCase{"OtherBytesListed", RangeAnswer::kHonour, false},
                    BoundCase{"ListedAfterAFallbackFromByteZero", RangeAnswer::kIgnore, true}),
    [](const testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// A bound download stopped with ranges held past a gap: the next run hashes
// the bytes held from 0 first, then the rest as the ranges fill it.
TEST_F(RangedDownloadTest, BoundDownloadResumedFromSeveralRangesMatches) {
  const HttpRoute route = RangedPackage(2 * kThreshold + 3);
  m_server.Route(kPackagePath, route);
  // Both runs check against the same digest.
  const Sha256Digest digest = *Sha256OfBytes(route.body);
  m_recorder.onNotify = [this](const DownScheduleInfo& info) {
    if (info.percent >= 30 && info.percent < 100) m_scheduler.Stop();
  };
  // The first run is stopped partway, and its expected object is dropped with it.
  EXPECT_EQ(Run(PartialDownload::kKeep, std::make_shared<CExpectedDownload>(route.body.size(), digest)).percent, -1);
  m_recorder.onNotify = nullptr;
  PartialRecord kept;
  ASSERT_TRUE(ParsePartialRecord(testkit::ReadFileBytes(PartialRecordPath(Target())), kept));
  ASSERT_GE(kept.ranges.size(), 2u) << "several ranges held past a gap";

  // A fresh expected object for the resumed run, which must hash the held prefix before the rest.
  auto expected = std::make_shared<CExpectedDownload>(route.body.size(), digest);
  const DownScheduleInfo final = Run(PartialDownload::kKeep, expected);
  EXPECT_EQ(final.percent, 100) << "status " << final.status;
  // A valid file means the hash matched over every byte.
  EXPECT_TRUE(expected->Take().valid());
  EXPECT_EQ(testkit::FileSha256Hex(Target()), testkit::Sha256Hex(route.body));
}

}  // namespace
}  // namespace trellan
