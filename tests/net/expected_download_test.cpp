// Downloads bound to what their caller expects (a release manifest's line):
// the size before the first byte, the SHA-256 of the bytes as they arrive
// (a continued partial's held bytes first), and the matched file handed over
// open. Anything else ends as a failure that keeps nothing.
#include <gtest/gtest.h>

#include <memory>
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

using testkit::HttpRoute;

constexpr char kPackagePath[] = "/box/AllTrellan.zip";
constexpr size_t kSize = 700'001;

Sha256Digest DigestOf(const std::string& bytes) { return Sha256OfBytes(bytes).value(); }

std::string ReadThrough(HANDLE file) {
  std::string bytes;
  char block[65536];
  LARGE_INTEGER zero{};
  EXPECT_TRUE(::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN));
  DWORD got = 0;
  while (::ReadFile(file, block, sizeof(block), &got, nullptr) && got > 0) bytes.append(block, got);
  return bytes;
}

class ExpectedDownloadTest : public testkit::DownloadTest {
 protected:
  void SetUp() override {
    SetUpScheduler(20);
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveBlockSize = 16 * 1024;
    m_scheduler.SetSettings(settings);
  }

  DownScheduleInfo Run(const std::shared_ptr<CExpectedDownload>& expected, bool stopAtHalf = false) {
    m_recorder.Clear();
    if (stopAtHalf)
      m_recorder.onNotify = [this](const DownScheduleInfo& info) {
        if (info.percent >= 50 && info.percent < 100) m_scheduler.Stop();
      };
    m_scheduler.m_bStop = true;
    EXPECT_TRUE(m_scheduler.Start(m_server.Url(kPackagePath), m_folder.path(), L"", PartialDownload::kKeep, expected));
    EXPECT_TRUE(m_recorder.WaitFinal(kFinishWaitMs));
    EXPECT_TRUE(m_scheduler.WaitForWorker(kFinishWaitMs));
    m_recorder.onNotify = nullptr;
    const std::vector<DownScheduleInfo> infos = m_recorder.Infos();
    return infos.empty() ? DownScheduleInfo{} : infos.back();
  }

  std::wstring Target() const { return m_folder / L"AllTrellan.zip"; }

  // A paced package bound to its line whose first run is stopped halfway;
  // returns the package, its partial left in the folder.
  HttpRoute StopHalfwayThroughABoundDownload() {
    HttpRoute route;
    route.body = testkit::RandomBytes(kSize, 3);
    route.etag = "\"v1\"";
    route.paceBytes = 20'000;
    route.paceMilliseconds = 10;
    m_server.Route(kPackagePath, route);
    EXPECT_EQ(Run(std::make_shared<CExpectedDownload>(kSize, DigestOf(route.body)), true).percent, -1);
    return route;
  }
};

TEST_F(ExpectedDownloadTest, AMatchIsHandedOverOpenAndHeldAgainstWriters) {
  const std::string body = testkit::RandomBytes(kSize, 3);
  m_server.Serve(kPackagePath, body);
  auto expected = std::make_shared<CExpectedDownload>(body.size(), DigestOf(body));
  const DownScheduleInfo final = Run(expected);
  EXPECT_EQ(final.percent, 100);
  UniqueFile matched = expected->Take();
  ASSERT_TRUE(matched.valid());
  EXPECT_FALSE(expected->Take().valid()) << "handed over once";
  EXPECT_EQ(ReadThrough(matched.get()), body) << "the handle reads the bytes that matched";
  UniqueFile writer(::CreateFileW(Target().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer.valid()) << "nobody can change the file while it is held";
  EXPECT_FALSE(testkit::FileExists(PartialRecordPath(Target())));
}

// What the server does against a line of `body`'s size and hash.
struct Mismatch {
  const char* name;
  std::string served;     // the body the server has
  std::string lengthText;  // announced instead of the true length when not empty
};

class ExpectedDownloadMismatchTest : public ExpectedDownloadTest, public testing::WithParamInterface<Mismatch> {};

TEST_P(ExpectedDownloadMismatchTest, FailsAndKeepsNothing) {
  const std::string listed = testkit::RandomBytes(kSize, 3);
  HttpRoute route;
  route.body = GetParam().served;
  route.contentLengthText = GetParam().lengthText;
  route.etag = "\"v1\"";
  m_server.Route(kPackagePath, route);
  auto expected = std::make_shared<CExpectedDownload>(listed.size(), DigestOf(listed));
  const DownScheduleInfo final = Run(expected);
  EXPECT_EQ(final.percent, -1);
  EXPECT_EQ(final.status, kDownloadStatusNotAsExpected);
  EXPECT_FALSE(expected->Take().valid());
  EXPECT_FALSE(testkit::FileExists(Target())) << "nothing of it is kept";
  EXPECT_FALSE(testkit::FileExists(PartialRecordPath(Target())));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExpectedDownloadMismatchTest,
    testing::Values(
        // Another file of the same size: only the hash tells.
        Mismatch{"SameSizeOtherBytes", testkit::RandomBytes(kSize, 4), ""},
        // One byte more: refused before the first byte is read.
        Mismatch{"Larger", testkit::RandomBytes(kSize + 1, 3), ""},
        Mismatch{"Smaller", testkit::RandomBytes(kSize - 1, 3), ""},
        // A 4 GiB answer: refused at its announcement, nothing read.
        Mismatch{"FourGiBAnnounced", testkit::RandomBytes(1000, 3), "4294967295"}),
    [](const testing::TestParamInfo<Mismatch>& info) { return std::string(info.param.name); });

TEST_F(ExpectedDownloadTest, AServerSendingMoreIsReadNoFurtherThanTheSize) {
  const std::string listed = testkit::RandomBytes(kSize, 3);
  HttpRoute route;
  route.body = testkit::RandomBytes(64 * 1024 * 1024, 9);
  m_server.Route(kPackagePath, route);
  const DownScheduleInfo final = Run(std::make_shared<CExpectedDownload>(listed.size(), DigestOf(listed)));
  EXPECT_EQ(final.status, kDownloadStatusNotAsExpected);
  EXPECT_LT(m_server.BodyBytesSent(kPackagePath), route.body.size()) << "the connection is cut";
}

TEST_F(ExpectedDownloadTest, AContinuedPartialHashesTheHeldBytesFirst) {
  const HttpRoute route = StopHalfwayThroughABoundDownload();
  const Sha256Digest digest = DigestOf(route.body);
  const std::string held = testkit::ReadFileBytes(Target());
  ASSERT_GT(held.size(), 0u);
  ASSERT_LT(held.size(), kSize);

  // Genuine held bytes: the rest comes by range and the whole matches.
  auto expected = std::make_shared<CExpectedDownload>(kSize, digest);
  EXPECT_EQ(Run(expected).percent, 100);
  EXPECT_EQ(m_server.Requests().back().Header("Range"), "bytes=" + std::to_string(held.size()) + "-");
  UniqueFile matched = expected->Take();
  ASSERT_TRUE(matched.valid());
  EXPECT_EQ(ReadThrough(matched.get()), route.body);
}

TEST_F(ExpectedDownloadTest, AlteredHeldBytesFailTheHash) {
  const HttpRoute route = StopHalfwayThroughABoundDownload();
  const Sha256Digest digest = DigestOf(route.body);
  std::string held = testkit::ReadFileBytes(Target());
  ASSERT_GT(held.size(), 0u);
  // Another user rewrites the held bytes in the shared folder between runs.
  held[0] = static_cast<char>(held[0] ^ 0x5A);
  ASSERT_TRUE(testkit::WriteFileBytes(Target(), held));

  auto expected = std::make_shared<CExpectedDownload>(kSize, digest);
  const DownScheduleInfo final = Run(expected);
  EXPECT_EQ(final.status, kDownloadStatusNotAsExpected);
  EXPECT_EQ(m_server.Requests().back().Header("Range"), "bytes=" + std::to_string(held.size()) + "-")
      << "the partial was continued, and its held bytes counted";
  EXPECT_FALSE(expected->Take().valid());
  EXPECT_FALSE(testkit::FileExists(Target()));
}

}  // namespace
}  // namespace trellan
