// Whole installs through the wizard that an earlier run left unfinished in
// the middle of the core package, against the loopback distribution server:
// a copy with the publisher's key keeps the partial package and its record
// and the next run asks only for the rest (Range from the bytes held, with
// If-Range), shows the bytes already held at once, and leaves neither behind
// once the package has matched its manifest line; a partial that was altered
// between the runs fails the SHA-256 (the held bytes are hashed first) and
// the run after starts from 0; a server that changed
// the file or gives no validator, and a copy without a key, start over.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "install/page3.h"
#include "net/partial_download.h"
#include "signed_install_fixture.h"

namespace trellan::install_test {
namespace {

using testkit::HttpFault;

// How the first run ends.
enum class Interruption {
  kClose,               // the user closes the wizard while the core package stalls
  kFiveFailedReceives,  // the connection breaks and every reconnect breaks too
};

// What the second run's request for the core package gets.
enum class SecondRequest {
  kContinues,     // Range from the bytes held with If-Range, answered 206
  kRestarts,      // Range with If-Range, answered 200 with the whole file
  kStartsAfresh,  // a plain request: nothing was kept
};

struct ResumeCase {
  const char* name;
  bool packageKey;  // the copy checks its packages
  Interruption interruption;
  const char* etag;      // the core package's ETag in the first run; "" none
  const char* nextEtag;  // its ETag from the second run on
  bool alterPartial;     // a byte of the partial package is changed between the runs
  bool kept;             // the first run leaves the partial package and its record
  SecondRequest second;
  bool secondRunInstalls;  // else the check refuses the package and a third run installs
};

void PrintTo(const ResumeCase& c, std::ostream* out) { *out << c.name; }

class ResumeInstallFixture : public SignedInstallTest {
 protected:
  void SetUp() override {
    SignedInstallTest::SetUp();
    m_core = SigningFixtureBytes(L"AllTrellan.zip");
    ASSERT_GT(m_core.size(), 100000u);
    m_held = m_core.size() * 2 / 5;
    Serve(kToolPath, L"12_3.zip");
    AcceptRelease(L"release-no-list");
  }

  // The page's size line for `downloaded` bytes of the core package, and the bar.
  std::wstring CoreLine(size_t downloaded) const {
    return L"(1/2) 大小：" + std::to_wstring(m_core.size() / 1024) + L"K 已下载：" + std::to_wstring(downloaded / 1024) +
           L"K";
  }
  // Where the bar stands with `downloaded` bytes of the core package. A copy
  // with the key knows both sizes from the manifest: the core's download owns
  // its size of twice both packages'. Without, the tool counts as large as the
  // core and the core's download owns a quarter.
  int CoreBar(size_t downloaded) const {
    const double core = static_cast<double>(m_core.size());
    const double tool = PackagePublicKey().empty() ? core : static_cast<double>(SigningFixtureBytes(L"12_3.zip").size());
    return kBarMinimum + static_cast<int>(downloaded / (2 * core + 2 * tool) * (kBarMaximum - kBarMinimum) + 1e-9);
  }

  // The core package with `etag`, broken as the first run needs it, or paced
  // so that the second run's first report stays in view for a while.
  void RouteCore(const char* etag, std::vector<HttpFault> faults) {
    testkit::HttpRoute route;
    route.body = m_core;
    route.etag = etag;
    route.faults = std::move(faults);
    if (route.faults.empty()) {
      route.paceBytes = 16384;
      route.paceMilliseconds = 100;
    }
    m_server.Route(kCorePath, std::move(route));
  }

  // A fresh install whose core package stops at 40 %; the wizard is closed then.
  void InterruptFirstRun(Interruption interruption, const char* etag) {
    if (interruption == Interruption::kClose) {
      ShortenTimings(60000, 60000, 0);
      RouteCore(etag, {{HttpFault::Kind::kStallAfter, m_held}});
      RunFreshInstall();
      ASSERT_TRUE(WaitUntil([&] { return PageText(IDC_STATUS_LINE) == CoreLine(m_held) && Bar() == CoreBar(m_held); }));
    } else {
      ShortenTimings(60000, 10, 0);
      std::vector<HttpFault> faults(6, {HttpFault::Kind::kCloseAfter, 0});
      faults[0].afterBytes = m_held;
      RouteCore(etag, faults);
      RunFreshInstall();
      ASSERT_TRUE(WaitForStatusLine(kDownloadFailedText));
      EXPECT_EQ(m_server.RequestCount(kCorePath), 6u) << "the first request and five reconnects";
    }
    EndRun(IDCANCEL);
    ASSERT_EQ(m_server.BodyBytesSent(kCorePath), m_held);
  }

  void EndRun(int button) {
    if (button == IDCANCEL) (void)CloseAndAnswer(IDYES);  // asked only while the install runs
    else ASSERT_TRUE(m_driver->Click(m_driver->Control(button)));
    INT_PTR ignored = 0;
    ASSERT_TRUE(m_driver->WaitForEnd(ignored));
  }

  // The requests for the core package from the `from`-th request on.
  std::vector<testkit::HttpRequestRecord> CoreRequestsFrom(size_t from) const {
    const std::vector<testkit::HttpRequestRecord> all = m_server.Requests();
    std::vector<testkit::HttpRequestRecord> core;
    for (size_t i = from; i < all.size(); ++i)
      if (all[i].path == kCorePath) core.push_back(all[i]);
    return core;
  }

  void ExpectInstalled() {
    EXPECT_TRUE(ReadFileBytes(ProductFolder() + L"Vornecast.exe") == m_client) << "the client arrives whole";
    EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
    EXPECT_EQ(PageText(IDC_STATUS_INSTALL), kStatusInstallDoneText);
    EXPECT_TRUE(TempFolderContents().empty()) << "no package, partial or record is left";
  }

  std::string m_core;
  size_t m_held = 0;
};

class ResumeInstallTest : public ResumeInstallFixture, public testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeInstallTest, TheNextRunPicksUpWhereTheFirstStopped) {
  const ResumeCase& c = GetParam();
  if (!c.packageKey) SetPackagePublicKey("");
  const std::wstring partial = TempPath(L"AllTrellan.zip");
  std::string recordText;

  // First run: the core package stops at 40 %.
  ASSERT_NO_FATAL_FAILURE(InterruptFirstRun(c.interruption, c.etag));
  if (c.kept) {
    EXPECT_EQ(TempFolderContents(), (std::vector<std::wstring>{L"AllTrellan.zip", L"AllTrellan.zip.resume"}));
    EXPECT_TRUE(ReadFileBytes(partial) == m_core.substr(0, m_held)) << "the partial holds the bytes received";
    recordText = ReadFileBytes(PartialRecordPath(partial));
    PartialRecord record;
    ASSERT_TRUE(ParsePartialRecord(recordText, record));
    EXPECT_EQ(record.url, WideToCodePage(m_server.Url(kCorePath), CP_UTF8));
    EXPECT_EQ(record.held, m_held);
    EXPECT_EQ(record.total, m_core.size());
    EXPECT_EQ(record.validator, c.etag);
  } else {
    EXPECT_TRUE(TempFolderContents().empty()) << "nothing is kept";
  }
  if (c.alterPartial) {
    std::string altered = ReadFileBytes(partial);
    altered[m_held / 2] ^= 0x20;
    ASSERT_TRUE(testkit::WriteFileBytes(partial, altered));
  }

  // Second run: no progress report but the first, which the page keeps in view.
  ShortenTimings(60000, 3000, 60000);
  RouteCore(c.nextEtag, {});
  const size_t secondRunFrom = m_server.Requests().size();
  RunFreshInstall();
  if (c.second == SecondRequest::kContinues) {
    EXPECT_TRUE(WaitUntil([&] {
      return PageText(IDC_STATUS_LINE) == CoreLine(m_held) && PageShows(IDC_STATUS_LINE) && Bar() == CoreBar(m_held);
    })) << "the bar and the size line start from the bytes held";
    // The scheduler has removed the record by now. One that turns up again
    // while the rest arrives (another user of the folder, a removal that
    // failed) must not outlive the package's check either.
    EXPECT_TRUE(testkit::WriteFileBytes(PartialRecordPath(partial), recordText));
  }
  if (c.secondRunInstalls) {
    ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  } else {
    ASSERT_TRUE(WaitForStatusLine(kSignatureFailedText)) << "the altered package fails its check";
    EXPECT_FALSE(FolderExists(ProductFolder())) << "nothing of it is unpacked";
    EXPECT_TRUE(TempFolderContents().empty()) << "neither the package nor its record is left";
  }
  const std::vector<testkit::HttpRequestRecord> second = CoreRequestsFrom(secondRunFrom);
  ASSERT_EQ(second.size(), 1u);
  if (c.second == SecondRequest::kStartsAfresh) {
    EXPECT_FALSE(second[0].HasHeader("Range"));
    EXPECT_FALSE(second[0].HasHeader("If-Range"));
  } else {
    EXPECT_EQ(second[0].Header("Range"), "bytes=" + std::to_string(m_held) + "-");
    EXPECT_EQ(second[0].Header("If-Range"), c.etag);
  }
  EXPECT_EQ(m_server.BodyBytesSent(kCorePath), c.second == SecondRequest::kContinues ? m_core.size()
                                                                                     : m_held + m_core.size());
  if (c.secondRunInstalls) {
    ExpectInstalled();
    return;
  }

  // Third run: from byte 0.
  EndRun(IDCANCEL);
  const size_t thirdRunFrom = m_server.Requests().size();
  RunFreshInstall();
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  const std::vector<testkit::HttpRequestRecord> third = CoreRequestsFrom(thirdRunFrom);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_FALSE(third[0].HasHeader("Range"));
  ExpectInstalled();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResumeInstallTest,
    testing::Values(
        ResumeCase{"ClosedAtFortyPercent", true, Interruption::kClose, "\"3c659-1\"", "\"3c659-1\"", false, true,
                   SecondRequest::kContinues, true},
        ResumeCase{"FiveFailedReceives", true, Interruption::kFiveFailedReceives, "\"3c659-1\"", "\"3c659-1\"",
                   false, true, SecondRequest::kContinues, true},
        ResumeCase{"PartialAlteredBetweenRuns", true, Interruption::kClose, "\"3c659-1\"", "\"3c659-1\"", true, true,
                   SecondRequest::kContinues, false},
        ResumeCase{"FileChangedOnTheServer", true, Interruption::kClose, "\"3c659-1\"", "\"3c659-2\"", false, true,
                   SecondRequest::kRestarts, true},
        ResumeCase{"ServerWithoutValidator", true, Interruption::kClose, "", "", false, false,
                   SecondRequest::kStartsAfresh, true},
        ResumeCase{"CopyWithoutKey", false, Interruption::kClose, "\"3c659-1\"", "\"3c659-1\"", false, false,
                   SecondRequest::kStartsAfresh, true}),
    [](const testing::TestParamInfo<ResumeCase>& info) { return std::string(info.param.name); });

TEST_F(ResumeInstallFixture, AnInstallOverAnExistingOneLeavesNoKeptCorePartial) {
  ASSERT_NO_FATAL_FAILURE(InterruptFirstRun(Interruption::kClose, "\"3c659-1\""));
  ASSERT_EQ(TempFolderContents(), (std::vector<std::wstring>{L"AllTrellan.zip", L"AllTrellan.zip.resume"}));

  // The client was installed meanwhile by other means: this run never fetches the core package.
  MakeExistingInstall();
  m_driver = std::make_unique<UiDriver>([this] {
    RunWizard(RunMode::kOverExisting, m_folders, m_scheduler);
    return INT_PTR{0};
  });
  ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
  ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
  EXPECT_EQ(m_server.RequestCount(kCorePath), 1u);
  EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
  EXPECT_TRUE(TempFolderContents().empty()) << "the finished install leaves no partial behind";
}

}  // namespace
}  // namespace trellan::install_test
