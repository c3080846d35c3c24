#include "app/local_tool_list.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/install_context.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "app/system_ops.h"
#include "support/config_codec.h"
#include "support/config_file_reader.h"
#include "support/install_log.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"
#include "testkit/http_test_server.h"
#include "testkit/scratch_release_floor.h"
#include "testkit/signing_fixtures.h"
#include "testkit/temp_folder.h"
#include "testkit/wait.h"

namespace trellan {
namespace {

using testkit::FileExists;
using Keys = std::vector<std::wstring>;

constexpr char kListPath[] = "/box/BoxConfig/LocalToolList.dat";

std::wstring ListFile() { return GetSpecialFolder(kCsidlCommonAppData) + L"\\LocalToolList.dat"; }

std::string Ansi(const std::wstring& text) { return WideToCodePage(text, AnsiCodePage()); }

// A loopback distribution server that the program is pointed at.
class LocalToolListTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_server->listening());
    SetServerBaseUrl(m_server->BaseUrl());
  }
  void TearDown() override {
    SetServerBaseUrl(L"");
    DeleteFileW(ListFile().c_str());
  }

  std::unique_ptr<testkit::HttpTestServer> m_server = std::make_unique<testkit::HttpTestServer>();
};

TEST_F(LocalToolListTest, ReadsTheKeysOfRecordsAndDeletesTheFile) {
  m_server->Serve(kListPath,
                 "# tools\r\n"
                 "12|3|a|b|c|d\r\n"
                 "12|4|a|b\r\n"        // five fields and fewer: ignored
                 "12|5|a|b|c\r\n"
                 "\r\n"
                 "#12|6|a|b|c|d\r\n"   // a comment
                 "7|1|p|q|r|s|t\n"     // more fields, another line end
                 "12||a|b|c|d\r"       // an empty tool identifier
                 "12|3|a|b|c|d\r\n"    // again: listed twice
                 " 9|9|x|y|z|w \r\n" +
                     Ansi(L"游戏|工具|名|称|x|y"));
  EXPECT_EQ(FetchLocalToolList(), (Keys{L"12_3", L"7_1", L"12_", L"12_3", L"9_9", L"游戏_工具"}));
  EXPECT_EQ(m_server->RequestCount(kListPath), 1u);
  EXPECT_FALSE(FileExists(ListFile()));
}

TEST_F(LocalToolListTest, ReadsTheEncodedForm) {
  const std::string content = "# encoded\r\n12|3|a|b|c|d\r\n7|1|p|q|r|s\r\n";
  m_server->Serve(kListPath, WideToCodePage(kConfigMarkerLine, kCodePageUtf8) + "\r\n" + EncodeText(content) + "\r\n");
  EXPECT_EQ(FetchLocalToolList(), (Keys{L"12_3", L"7_1"}));
  EXPECT_FALSE(FileExists(ListFile()));
}

TEST_F(LocalToolListTest, FetchesAFreshCopyEveryTime) {
  m_server->Serve(kListPath, "1|1|a|b|c|d\r\n");
  EXPECT_EQ(FetchLocalToolList(), Keys{L"1_1"});
  m_server->Serve(kListPath, "2|2|a|b|c|d\r\n");
  EXPECT_EQ(FetchLocalToolList(), Keys{L"2_2"});
  EXPECT_EQ(m_server->RequestCount(kListPath), 2u);
}

TEST_F(LocalToolListTest, AMissingListOrAServerThatIsDownGivesNoKeysAndNoFile) {
  m_server->Serve(kListPath, "<html><body>404 Not Found</body></html>", 404);
  EXPECT_EQ(FetchLocalToolList(), Keys{});
  EXPECT_FALSE(FileExists(ListFile()));

  m_server.reset();  // nothing listens at the base URL any more
  ASSERT_TRUE(testkit::WriteFileBytes(ListFile(), "5|5|a|b|c|d\r\n"));  // an older copy does not count
  EXPECT_EQ(FetchLocalToolList(), Keys{});
  EXPECT_FALSE(FileExists(ListFile()));
  EXPECT_FALSE(DownloadUrlToFile(L"http://127.0.0.1:1/box/x.dat", ListFile()));
}

TEST_F(LocalToolListTest, DownloadUrlToFileReplacesTheFile) {
  testkit::TempFolder temp;
  m_server->Serve("/box/file.bin", std::string("\0\1\2binary\r\n", 11));
  ASSERT_TRUE(testkit::WriteFileBytes(temp / L"file.bin", "older and longer content"));
  EXPECT_TRUE(DownloadUrlToFile(m_server->Url("/box/file.bin"), temp / L"file.bin"));
  EXPECT_EQ(testkit::ReadFileBytes(temp / L"file.bin"), std::string("\0\1\2binary\r\n", 11));
}

// The user's temporary folder holds the private files of running downloads.
size_t PrivateDownloadFiles() {
  wchar_t folder[MAX_PATH + 1] = {};
  ::GetTempPathW(MAX_PATH + 1, folder);
  size_t count = 0;
  WIN32_FIND_DATAW found{};
  UniqueFind find(::FindFirstFileW((std::wstring(folder) + L"tls*.tmp").c_str(), &found));
  if (find) {
    do ++count;
    while (::FindNextFileW(find.get(), &found));
  }
  return count;
}

// A server that takes the request and never answers: the fetch ends at its
// bound and the list counts as missing, an older copy included.
TEST_F(LocalToolListTest, ASilentServerCountsAsAMissingList) {
  testkit::HttpRoute silent;
  silent.faults.assign(4, {testkit::HttpFault::Kind::kNoAnswer});
  m_server->Route(kListPath, silent);
  ASSERT_TRUE(testkit::WriteFileBytes(ListFile(), "5|5|a|b|c|d\r\n"));
  const ULONGLONG start = ::GetTickCount64();
  EXPECT_EQ(FetchLocalToolList(), Keys{});
  const ULONGLONG elapsed = ::GetTickCount64() - start;
  EXPECT_GE(m_server->RequestCount(kListPath), 1u);
  EXPECT_FALSE(FileExists(ListFile()));
  EXPECT_GE(elapsed, kToolListFetchMilliseconds - 100) << "given up before its time";
  EXPECT_LT(elapsed, kToolListFetchMilliseconds + 5000) << "not bounded";
}

// A download given up at its time-out goes on, and finishes late: it must
// not write the file, not even over a later download's, and leaves nothing.
TEST_F(LocalToolListTest, ADownloadGivenUpWritesNothingWhenItFinishesLate) {
  testkit::TempFolder temp;
  const size_t privateFilesBefore = PrivateDownloadFiles();
  testkit::HttpRoute slow;
  slow.body = "late and stale content";
  slow.paceBytes = 1;
  slow.paceMilliseconds = 100;  // about two seconds in all
  m_server->Route("/box/slow.dat", slow);
  m_server->Serve("/box/fresh.dat", "fresh");

  EXPECT_FALSE(DownloadUrlToFile(m_server->Url("/box/slow.dat"), temp / L"list.dat", 300));
  EXPECT_FALSE(FileExists(temp / L"list.dat"));
  EXPECT_TRUE(DownloadUrlToFile(m_server->Url("/box/fresh.dat"), temp / L"list.dat"));

  // The late download deletes its private file when it ends.
  EXPECT_TRUE(testkit::WaitUntil([&] { return PrivateDownloadFiles() <= privateFilesBefore; }, 15'000))
      << "the late download left its file";
  EXPECT_EQ(PrivateDownloadFiles(), privateFilesBefore);
  EXPECT_EQ(testkit::ReadFileBytes(temp / L"list.dat"), "fresh");
}

TEST_F(LocalToolListTest, PreparingTheContextFillsItsKeys) {
  const std::wstring tempFolder = GetSpecialFolder(kCsidlCommonAppData) + L"\\boxtemp";
  const bool hadTempFolder = testkit::FolderExists(tempFolder);
  m_server->Serve(kListPath, "12|3|a|b|c|d\r\n7|1|p|q|r|s\r\n");

  CInstallContext context;
  context.Prepare();
  if (!hadTempFolder) RemoveDirectoryW(tempFolder.c_str());

  EXPECT_EQ(context.GetTempFolder(), tempFolder + L"\\");
  EXPECT_EQ(context.m_localToolKeys, (Keys{L"12_3", L"7_1"}));
  EXPECT_TRUE(context.IsLocalTool(L"12_3"));
  EXPECT_TRUE(context.IsLocalTool(L"7_1"));
  for (const wchar_t* key : {L"12_30", L"2_3", L"12_3 ", L"", L"7_1\r"}) EXPECT_FALSE(context.IsLocalTool(key)) << key;
  EXPECT_FALSE(FileExists(ListFile()));
}

// A copy with the publisher's key reads the list only when the signed
// release manifest lists it and it matches its line; any other list counts
// as none, and nothing stays on disk.
constexpr char kReleasePath[] = "/box/BoxConfig/Release.txt";

struct ListedCase {
  const char* name;
  const wchar_t* release;  // fixture manifest served with its signature; nullptr: 404
  const wchar_t* list;     // fixture served as the list
  Keys expected;
  const char* logLine;  // the "Tool list signature" line
  const char* problem;  // why the list does not count (the Mode line's reason); empty when it counts
  size_t listRequests;
};

class ListedToolListTest : public LocalToolListTest, public testing::WithParamInterface<ListedCase> {
 protected:
  void SetUp() override {
    LocalToolListTest::SetUp();
    SetPackagePublicKey(testkit::SigningFixtureBytes(L"publisher.pem"));
  }
  void TearDown() override {
    SetPackagePublicKey("");
    LocalToolListTest::TearDown();
  }
  void ServeRelease(const wchar_t* name) {
    m_server->Serve(kReleasePath, testkit::SigningFixtureBytes(std::wstring(name) + L".txt"));
    m_server->Serve(std::string(kReleasePath) + ".sig", testkit::SigningFixtureBytes(std::wstring(name) + L".txt.sig"));
  }
  testkit::ScratchReleaseFloor m_floor;
};

TEST_P(ListedToolListTest, ListCountsOnlyAsTheManifestListsIt) {
  const ListedCase& c = GetParam();
  if (c.release) ServeRelease(c.release);
  m_server->Serve(kListPath, testkit::SigningFixtureBytes(c.list));
  testkit::TempFolder logs;
  InstallLog().SetFolder(logs.path());
  ASSERT_TRUE(InstallLog().Open(L"12", L"3"));
  const ToolListResult result = FetchToolListAndRelease();
  InstallLog().Close();
  InstallLog().SetFolder(L"");
  EXPECT_EQ(result.keys, c.expected);
  EXPECT_EQ(static_cast<bool>(result.release), c.release != nullptr);
  const std::string log = testkit::ReadFileBytes(logs / L"TrellanSetup-12_3.log");
  const std::string line = std::string(R"(\t)") + c.logLine + "\r\n";
  EXPECT_TRUE(std::regex_search(log, std::regex(line))) << "expected /" << line << "/ in:\n" << log;
  EXPECT_TRUE(std::regex_match(WideToCodePage(result.problem, kCodePageUtf8), std::regex(c.problem)))
      << Ansi(result.problem);
  EXPECT_EQ(m_server->RequestCount(kListPath), c.listRequests) << "a list the manifest does not list is never fetched";
  EXPECT_EQ(m_server->RequestCount(std::string(kListPath) + ".sig"), 0u) << "a keyed copy fetches no other .sig";
  EXPECT_FALSE(FileExists(ListFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListedToolListTest,
    testing::Values(
        ListedCase{"Listed", L"release-42", L"LocalToolList.dat", Keys{L"12_3"},
                   R"(Tool list signature http://127\.0\.0\.1:\d+/box/BoxConfig/LocalToolList\.dat: as the release manifest lists)",
                   "", 1},
        ListedCase{"SameSizeOtherBytes", L"release-42", L"LocalToolList.samesize.dat", Keys{},
                   R"(Tool list signature http://127\.0\.0\.1:\d+/box/BoxConfig/LocalToolList\.dat: not as the release manifest lists, SHA-256 [0-9a-f]{64}, the release manifest lists [0-9a-f]{64}; the list is not used)",
                   R"(not as the release manifest lists, SHA-256 [0-9a-f]{64}, the release manifest lists [0-9a-f]{64})", 1},
        // Longer than its line: cut as it arrives.
        ListedCase{"Larger", L"release-42", L"LocalToolList.tampered.dat", Keys{},
                   R"(Tool list signature: not downloaded, HRESULT 0x800700DF.*)", R"(not downloaded, HRESULT 0x800700DF.*)", 1},
        ListedCase{"NotListed", L"release-no-list", L"LocalToolList.dat", Keys{},
                   "Tool list signature: not listed in the release manifest, not fetched",
                   "not listed in the release manifest", 0},
        ListedCase{"NoManifest", nullptr, L"LocalToolList.dat", Keys{},
                   R"(Tool list http://127\.0\.0\.1:\d+/box/BoxConfig/LocalToolList\.dat: not fetched, no release manifest)",
                   "not fetched, no release manifest", 0}),
    [](const testing::TestParamInfo<ListedCase>& info) { return std::string(info.param.name); });

// The list's check fails (its bytes are not the listed ones) while another
// user keeps creating the list file in the machine-wide folder: the list is
// read only through the handle that was checked, so the product never
// becomes a local tool from that file, however the race falls.
TEST_F(ListedToolListTest, APlantedListNeverCountsWhileTheCheckFails) {
  ServeRelease(L"release-42");
  m_server->Serve(kListPath, testkit::SigningFixtureBytes(L"LocalToolList.samesize.dat"));
  std::atomic<bool> stop{false};
  std::atomic<int> planted{0};
  std::thread planter([&] {
    const std::string list = "12|3|a|b|c|d\r\n7|1|p|q|r|s\r\n";
    while (!stop) {
      UniqueFile file(::CreateFileW(ListFile().c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
      DWORD written = 0;
      if (file && ::WriteFile(file.get(), list.data(), static_cast<DWORD>(list.size()), &written, nullptr)) ++planted;
    }
  });
  for (int run = 0; run < 20; ++run) {
    const ToolListResult result = FetchToolListAndRelease();
    EXPECT_TRUE(result.keys.empty()) << "run " << run;
    EXPECT_FALSE(result.problem.empty()) << "run " << run;
  }
  stop = true;
  planter.join();
  EXPECT_GT(planted.load(), 20) << "the planter kept writing the list";
}

TEST_F(LocalToolListTest, WithoutAKeyNoSignatureIsFetched) {
  m_server->Serve(kListPath, "12|3|a|b|c|d\r\n");
  std::wstring problem = L"left over";
  EXPECT_EQ(FetchLocalToolList(&problem), Keys{L"12_3"});
  EXPECT_EQ(problem, L"") << "a list read without a key counts";
  EXPECT_EQ(m_server->RequestCount(std::string(kListPath) + ".sig"), 0u);
}

}  // namespace
}  // namespace trellan
