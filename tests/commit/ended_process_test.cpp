// A package step in a real process, ended by TerminateProcess while it stages
// and while it commits thousands of files over an existing install; the next
// run heals what it left and installs: every file is the package's.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "commit/package_transaction.h"
#include "testkit/process.h"
#include "testkit/temp_folder.h"
#include "testkit/wait.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

constexpr int kFiles = 4000;

std::string Name(int n) { return "data/part" + std::to_string(n % 40) + "/file" + std::to_string(n) + ".bin"; }
std::string Content(int n, const char* version) {
  return std::string(version) + " " + std::to_string(n) + std::string(static_cast<size_t>(n % 700), 'x');
}

// Where the process is ended: once this file of the work folder appears (file
// n of a work folder lies in its bucket n / 128).
struct EndPoint {
  const char* name;
  const wchar_t* marker;
};

class EndedProcessTest : public testing::TestWithParam<EndPoint> {};

TEST_P(EndedProcessTest, TheNextRunLeavesEveryFileAsInThePackage) {
  testkit::TempFolder temp;
  const std::wstring destination = temp / L"kavomi\\Zorvex\\";
  const std::wstring work = temp / L"kavomi\\Zorvex.setup\\";
  const std::wstring package = temp / L"package.zip";
  std::vector<testkit::ZipItem> items;
  for (int n = 0; n < kFiles; ++n) items.emplace_back(Name(n), Content(n, "new"));
  ASSERT_TRUE(testkit::WriteZip(package, items));
  // The installed version: every file there, with other contents.
  std::vector<testkit::ZipItem> oldItems;
  for (int n = 0; n < kFiles; ++n) oldItems.emplace_back(Name(n), Content(n, "old"));
  ASSERT_TRUE(testkit::WriteZip(temp / L"old.zip", oldItems));
  ASSERT_TRUE(CreateDirectoryW((temp / L"kavomi").c_str(), nullptr));
  const std::atomic<bool> never{false};
  PackageInstallRequest old;
  old.name = L"tool";
  old.archivePath = temp / L"old.zip";
  old.destination = destination;
  old.workFolder = work;
  ASSERT_FALSE(InstallPackageFiles(std::move(old), SystemInstallFileSystem(), never).failure.failed());

  testkit::RunningProcess child;
  ASSERT_TRUE(testkit::StartProcess(L"\"" + testkit::BinFolder() + L"trellan-package-step-child.exe\" \"" + package +
                                        L"\" \"" + destination + L"\\\" \"" + work + L"\\\"",
                                    child));
  const std::wstring marker = work + GetParam().marker;
  ASSERT_TRUE(testkit::WaitUntil([&] { return testkit::FileExists(marker); }, 60000, 1)) << "never reached the point";
  ASSERT_TRUE(TerminateProcess(child.process.get(), 9));
  DWORD code = 0;
  ASSERT_TRUE(testkit::WaitForExit(child, 10000, code));
  EXPECT_EQ(code, 9u) << "the step had ended before it was stopped";

  PackageInstallRequest again;
  again.name = L"tool";
  again.archivePath = package;
  again.destination = destination;
  again.workFolder = work;
  const PackageInstallResult result = InstallPackageFiles(std::move(again), SystemInstallFileSystem(), never);
  ASSERT_FALSE(result.failure.failed()) << FailureLogText(result.failure);
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = Name(n);
    std::wstring path = destination + std::wstring(name.begin(), name.end());
    for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
    ASSERT_EQ(testkit::ReadFileBytes(path), Content(n, "new")) << n;
  }
  EXPECT_FALSE(testkit::FolderExists(work));
}

INSTANTIATE_TEST_SUITE_P(Points, EndedProcessTest,
                         testing::Values(EndPoint{"WhileStaging", L"tool.new\\15\\2000"},
                                         EndPoint{"WhileCommitting", L"tool.old\\11\\1500"}),
                         [](const testing::TestParamInfo<EndPoint>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace trellan
