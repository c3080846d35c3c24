// Downloads that keep their partial file across runs and continue it later.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "net/partial_download.h"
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

// The package path; every URL, record check and byte count below is measured against this path and
// kSize.
constexpr char kPackagePath[] = "/box/AllTrellan.zip";
constexpr char kEtag[] = "\"5f1c-a7\"";
constexpr char kLastModified[] = "Tue, 01 Jul 2025 10:00:00 GMT";
constexpr size_t kSize = 1'000'003;

// The body depends only on the seed, so two routes built with the same seed serve the same bytes,
// and tests rely on that. 20'000 bytes every 10 ms spreads kSize over about 50 steps, roughly 500
// ms.
HttpRoute Package(unsigned seed = 7, const std::string& etag = kEtag) {
  HttpRoute route;
  route.body = testkit::RandomBytes(kSize, seed);
  route.etag = etag;
  route.paceBytes = 20'000;
  route.paceMilliseconds = 10;  // about half a second in all: a stop lands mid-way
  return route;
}

// Runs the same target repeatedly in one folder, so whatever a run leaves behind (partial file and
// record) is there for the next run.
class ResumeTest : public testkit::DownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(20);
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveBlockSize = 16 * 1024;  // a stop lands between many small blocks
    m_scheduler.SetSettings(settings);
  }

  // One run of the download; returns its final notification.
  DownScheduleInfo Run(PartialDownload partial = PartialDownload::kKeep) {
    // The recorder is cleared and the server's request count is noted, so Infos and RunRequests
    // cover only this run.
    m_recorder.Clear();
    m_firstRequest = m_server.Requests().size();
    m_scheduler.m_bStop = true;  // as the progress page does; the worker clears it
    EXPECT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L"", partial));
    // Waits for the final notification and then for the worker to end, so the partial file and
    // record are settled before the checks read them.
    EXPECT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    // If there were no notifications, a default-constructed info is returned.
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  // A run that the owner stops once it has reported `percent` or more, as
  // closing the wizard does.
  DownScheduleInfo RunStoppedAt(int percent, PartialDownload partial = PartialDownload::kKeep) {
    // The stop is called from inside the notification callback once percent reaches the threshold.
    // A notification at 100 never triggers it, so a stopped run must end at -1 with m_bStop still
    // set.
    m_recorder.onNotify = [this, percent](const DownScheduleInfo& info) {
      if (info.percent >= percent && info.percent < 100) m_scheduler.Stop();
    };
    const DownScheduleInfo final = Run(partial);
    // The callback is cleared so later runs in the same test are not stopped.
    m_recorder.onNotify = nullptr;
    EXPECT_EQ(final.percent, -1);
    EXPECT_TRUE(m_scheduler.m_bStop.load());
    return final;
  }

  // The requests of the last run.
  std::vector<HttpRequestRecord> RunRequests() const {
    const std::vector<HttpRequestRecord> all = m_server.Requests();
    // Drops the requests made before this run started.
    return std::vector<HttpRequestRecord>(all.begin() + static_cast<std::ptrdiff_t>(m_firstRequest), all.end());
  }

  std::wstring Target() const { return m_folder / L"AllTrellan.zip"; }
  std::wstring RecordPath() const { return PartialRecordPath(Target()); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(m_server.Port()) + kPackagePath; }

  // The record left by a stopped or failed run; checks it against the partial file.
  PartialRecord ExpectKept(const std::string& validator) const {
    PartialRecord record;
    EXPECT_TRUE(ParsePartialRecord(testkit::ReadFileBytes(RecordPath()), record));
    EXPECT_EQ(record.url, Url());
    EXPECT_EQ(record.total, kSize);
    EXPECT_EQ(record.validator, validator);
    EXPECT_GT(record.held, 0u);
    EXPECT_LT(record.held, kSize);
    EXPECT_EQ(testkit::ReadFileBytes(Target()).size(), record.held);
    return record;
  }

  void ExpectNothingKept() const {
    EXPECT_FALSE(testkit::FileExists(Target()));
    EXPECT_FALSE(testkit::FileExists(RecordPath()));
  }

  // Checks the last request because a refused range answer is followed by a plain request in the
  // same run.
  void ExpectCompleteFromScratch(const DownScheduleInfo& final, const std::string& body) const {
    ExpectComplete(final, body);
    const std::vector<HttpRequestRecord> requests = RunRequests();
    ASSERT_FALSE(requests.empty());
    EXPECT_FALSE(requests.back().HasHeader("Range")) << "afresh";
    EXPECT_FALSE(requests.back().HasHeader("If-Range"));
  }

  void ExpectComplete(const DownScheduleInfo& final, const std::string& body) const {
    EXPECT_EQ(final.percent, 100);
    EXPECT_EQ(final.downloaded, body.size());
    EXPECT_EQ(testkit::FileSha256Hex(Target()), testkit::Sha256Hex(body));
    // The record file is removed once the download completes.
    EXPECT_FALSE(testkit::FileExists(RecordPath())) << "a completed download leaves no record";
  }

  // The last run continued the kept partial: one request, from the held size,
  // with the validator, and the first notification already at the held bytes.
  void ExpectContinued(const PartialRecord& kept, const std::string& body, size_t sentBefore) {
    ExpectComplete(Run(), body);
    const std::vector<HttpRequestRecord> requests = RunRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(kept.held) + "-");
    EXPECT_EQ(requests[0].Header("If-Range"), kept.validator);
    // sentBefore is the server's byte count taken before this run, so the difference is what this
    // run received. For example, held 400'001 gives 600'002.
    EXPECT_EQ(m_server.BodyBytesSent(kPackagePath) - sentBefore, kSize - kept.held) << "only the rest is sent";
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    ASSERT_GE(infos.size(), 2u);
    EXPECT_EQ(infos[0].downloaded, kept.held) << "progress starts from the bytes held";
    EXPECT_EQ(infos[0].total, kSize);
    // The percent is computed in 64 bits. For example, held 500'000 gives 50'000'000 / 1'000'003 =
    // 49.
    EXPECT_EQ(infos[0].percent, static_cast<int>(uint64_t{kept.held} * 100 / kSize));
    for (const DownScheduleInfo& info : infos) EXPECT_GE(info.downloaded, kept.held);
  }

  size_t m_firstRequest = 0;
};

TEST_F(ResumeTest, StoppedAtFortyPercentContinuesNextRun) {
  const HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  const PartialRecord kept = ExpectKept(kEtag);
  // kSize * 40 / 100 = 400'001 in integer arithmetic.
  EXPECT_GE(kept.held, kSize * 40 / 100);
  EXPECT_EQ(testkit::ReadFileBytes(Target()), route.body.substr(0, kept.held));
  ExpectContinued(kept, route.body, m_server.BodyBytesSent(kPackagePath));
}

// The first connection closes after 300'000 bytes, and each of the five reconnects closes after 0
// bytes. That makes six requests in all, and held stays at 300'000.
TEST_F(ResumeTest, FiveFailedReceivesKeepThePartialForTheNextRun) {
  HttpRoute route = Package();
  route.paceBytes = 0;
  route.faults = {{HttpFault::Kind::kCloseAfter, 300'000}};
  // The resize appends five zero-byte closes after the first fault.
  route.faults.resize(6, {HttpFault::Kind::kCloseAfter, 0});  // the five reconnects bring nothing
  m_server.Route(kPackagePath, route);
  const DownScheduleInfo failed = Run();
  EXPECT_EQ(failed.percent, -1);
  EXPECT_EQ(failed.status, -1);
  const std::vector<HttpRequestRecord> reconnects = RunRequests();
  ASSERT_EQ(reconnects.size(), 6u);
  EXPECT_EQ(reconnects[5].Header("If-Range"), kEtag) << "reconnects of a kept download carry the validator too";
  const PartialRecord kept = ExpectKept(kEtag);
  EXPECT_EQ(kept.held, 300'000u);
  ExpectContinued(kept, route.body, m_server.BodyBytesSent(kPackagePath));
}

// The server's file changes (new seed, new ETag). The client still sends Range with the old
// If-Range, the server answers 200 with the whole new body, and that answer is kept. So there is
// one request, kSize bytes are sent, and the first percent is below 40.
TEST_F(ResumeTest, ChangedFileOnTheServerRestartsFromZero) {
  m_server.Route(kPackagePath, Package());
  RunStoppedAt(40);
  const PartialRecord kept = ExpectKept(kEtag);
  const HttpRoute changed = Package(8, "\"6a00-b1\"");
  m_server.Route(kPackagePath, changed);
  const size_t sentBefore = m_server.BodyBytesSent(kPackagePath);
  ExpectComplete(Run(), changed.body);
  const std::vector<HttpRequestRecord> requests = RunRequests();
  ASSERT_EQ(requests.size(), 1u) << "the 200 answer is used as it comes";
  EXPECT_EQ(requests[0].Header("Range"), "bytes=" + std::to_string(kept.held) + "-");
  EXPECT_EQ(requests[0].Header("If-Range"), kEtag);
  EXPECT_EQ(m_server.BodyBytesSent(kPackagePath) - sentBefore, kSize);
  EXPECT_LT(m_recorder.Infos().front().percent, 40) << "no claim of held bytes that were thrown away";
}

// Which header names the file: a strong ETag, else Last-Modified; without
// either nothing is kept and the next run starts from 0.
struct ValidatorCase {
  const char* name;
  const char* etag;
  const char* lastModified;
  const char* kept;  // nullptr: nothing kept
};

class ValidatorTest : public ResumeTest, public testing::WithParamInterface<ValidatorCase> {};

TEST_P(ValidatorTest, ChoosesWhatIsKept) {
  HttpRoute route = Package(7, GetParam().etag);
  route.lastModified = GetParam().lastModified;
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  // With a validator the next run continues using it. Without one, the stop leaves neither file
  // nor record and the next run starts from byte 0.
  if (GetParam().kept) {
    const PartialRecord kept = ExpectKept(GetParam().kept);
    ExpectContinued(kept, route.body, m_server.BodyBytesSent(kPackagePath));
  } else {
    ExpectNothingKept();
    ExpectCompleteFromScratch(Run(), route.body);
  }
}

// A strong ETag wins over Last-Modified. A weak W/ ETag is passed over for Last-Modified. A weak
// ETag alone, or neither header, keeps nothing.
INSTANTIATE_TEST_SUITE_P(
    Headers, ValidatorTest,
    testing::Values(ValidatorCase{"ETag", kEtag, "", kEtag},
                    ValidatorCase{"ETagOverLastModified", kEtag, kLastModified, kEtag},
                    ValidatorCase{"LastModified", "", kLastModified, kLastModified},
                    ValidatorCase{"WeakETagThenLastModified", "W/\"5f1c\"", kLastModified, kLastModified},
                    ValidatorCase{"WeakETagOnly", "W/\"5f1c\"", "", nullptr},
                    ValidatorCase{"None", "", "", nullptr}),
    [](const testing::TestParamInfo<ValidatorCase>& info) { return std::string(info.param.name); });

// A kept partial whose record does not describe it is not continued.
struct MismatchCase {
  const char* name;
  // Receives the target, the record path and a copy of the kept record, which it may alter and
  // write back.
  std::function<void(const std::wstring& target, const std::wstring& record, PartialRecord kept)> spoil;
};

class MismatchTest : public ResumeTest, public testing::WithParamInterface<MismatchCase> {};

// After the kept pair is spoilt, the next run must finish by downloading the whole file.
TEST_P(MismatchTest, StartsAfresh) {
  const HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  GetParam().spoil(Target(), RecordPath(), ExpectKept(kEtag));
  ExpectCompleteFromScratch(Run(), route.body);
}

// Writes with FormatPartialRecord, the counterpart of the ParsePartialRecord used in ExpectKept. A
// failed ASSERT here returns only from this helper.
void WriteRecord(const std::wstring& path, const PartialRecord& record) {
  ASSERT_TRUE(testkit::WriteFileBytes(path, FormatPartialRecord(record)));
}

INSTANTIATE_TEST_SUITE_P(
    Spoilt, MismatchTest,
    testing::Values(
        MismatchCase{"RecordForAnotherUrl",
                     [](const std::wstring&, const std::wstring& record, PartialRecord kept) {
                       kept.url += "?other";
                       WriteRecord(record, kept);
                     }},
        MismatchCase{"PartialLongerThanRecorded",
                     [](const std::wstring& target, const std::wstring&, const PartialRecord&) {
                       // One extra byte makes the file one longer than held.
                       ASSERT_TRUE(testkit::WriteFileBytes(target, testkit::ReadFileBytes(target) + "x"));
                     }},
        MismatchCase{"HeldBeyondTheTotal",
                     [](const std::wstring&, const std::wstring& record, PartialRecord kept) {
                       // Setting total to held leaves held no longer below total.
                       kept.total = kept.held;
                       WriteRecord(record, kept);
                     }},
        MismatchCase{"OtherTotal",
                     [](const std::wstring&, const std::wstring& record, PartialRecord kept) {
                       kept.total += 1;  // the 206 answer's total then does not match: discarded
                       WriteRecord(record, kept);
                     }},
        MismatchCase{"Garbage",
                     [](const std::wstring&, const std::wstring& record, const PartialRecord&) {
                       // 300 random bytes from seed 4 replace the record.
                       ASSERT_TRUE(testkit::WriteFileBytes(record, testkit::RandomBytes(300, 4)));
                     }},
        MismatchCase{"NoRecord",
                     [](const std::wstring&, const std::wstring& record, const PartialRecord&) {
                       // The partial file stays, but it has no record.
                       ASSERT_TRUE(::DeleteFileW(record.c_str()));
                     }},
        MismatchCase{"RecordIsAFolder",
                     [](const std::wstring&, const std::wstring& record, const PartialRecord&) {
                       ASSERT_TRUE(::DeleteFileW(record.c_str()));
                       // A folder takes the record's name.
                       ASSERT_TRUE(::CreateDirectoryW(record.c_str(), nullptr));
                     }}),
    [](const testing::TestParamInfo<MismatchCase>& info) { return std::string(info.param.name); });

// A range answer that does not continue the file: the partial goes and a
// plain request follows at once.
struct RefusedCase {
  const char* name;
  RangeAnswer answer;
};

class RefusedTest : public ResumeTest, public testing::WithParamInterface<RefusedCase> {};

// After a kept stop, range requests get the refusal under test. The run must make exactly two
// requests: the range request carrying If-Range, then a plain one. It must then complete.
TEST_P(RefusedTest, DiscardsAndStartsAfresh) {
  HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  (void)ExpectKept(kEtag);
  route.rangeAnswer = GetParam().answer;
  m_server.Route(kPackagePath, route);
  const DownScheduleInfo final = Run();
  ExpectCompleteFromScratch(final, route.body);
  const std::vector<HttpRequestRecord> requests = RunRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].HasHeader("If-Range"));
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RefusedTest,
    testing::Values(RefusedCase{"ServiceUnavailable", RangeAnswer::kServiceUnavailable},
                    RefusedCase{"WrongContentRange", RangeAnswer::kWrongContentRange},
                    RefusedCase{"NoContentRange", RangeAnswer::kNoContentRange}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST_F(ResumeTest, RunWithoutAnAnswerLeavesThePartialForTheNextOne) {
  HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  const PartialRecord kept = ExpectKept(kEtag);
  // Both faults give no answer. The failed run records one request, and the record keeps its held
  // size.
  route.faults.assign(2, {HttpFault::Kind::kNoAnswer, 0});  // the server is away for this run
  m_server.Route(kPackagePath, route);
  EXPECT_EQ(Run().status, -1);
  ASSERT_EQ(RunRequests().size(), 1u);
  EXPECT_EQ(ExpectKept(kEtag).held, kept.held) << "untouched";

  // The default seed rebuilds the same body as route.body, which ExpectContinued compares against.
  m_server.Route(kPackagePath, Package());
  ExpectContinued(kept, route.body, m_server.BodyBytesSent(kPackagePath));
}

// With kDiscard, a stopped run leaves neither file. A partial kept by a kKeep run is ignored by a
// kDiscard run, which downloads from scratch.
TEST_F(ResumeTest, WithoutTheOptionNothingIsKeptOrUsed) {
  const HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40, PartialDownload::kDiscard);
  ExpectNothingKept();

  RunStoppedAt(40);
  (void)ExpectKept(kEtag);
  ExpectCompleteFromScratch(Run(PartialDownload::kDiscard), route.body);
}

TEST_F(ResumeTest, PartialBehindALinkIsNotContinued) {
  const HttpRoute route = Package();
  m_server.Route(kPackagePath, route);
  RunStoppedAt(40);
  (void)ExpectKept(kEtag);
  // Another name for the partial file: appending to it would write through to elsewhere.
  const std::wstring other = m_folder / L"elsewhere.bin";
  // The hard link gives the partial's bytes a second name. The run must start afresh and leave
  // that name's bytes unchanged.
  ASSERT_TRUE(::CreateHardLinkW(other.c_str(), Target().c_str(), nullptr));
  const std::string otherBefore = testkit::ReadFileBytes(other);
  ExpectCompleteFromScratch(Run(), route.body);
  EXPECT_EQ(testkit::ReadFileBytes(other), otherBefore) << "the other name's file is not written";
}

}  // namespace
}  // namespace trellan
