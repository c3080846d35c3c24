#pragma once
// Whole installs by a copy with the publisher's key: the install fixture with
// that key in force, the packages and signed release manifests that openssl
// made on the build host, a scratch key for the highest accepted release, and
// what the server and the download folder saw.
#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/local_tool_list.h"
#include "app/package_key.h"
#include "app/signed_release.h"
#include "app/wizard_run.h"
#include "install_fixture.h"
#include "testkit/scratch_release_floor.h"
#include "testkit/signing_fixtures.h"

namespace trellan::install_test {

using testkit::SigningFixtureBytes;

inline constexpr char kReleasePath[] = "/box/BoxConfig/Release.txt";
inline constexpr char kReleaseSignaturePath[] = "/box/BoxConfig/Release.txt.sig";

// The install fixture with the publisher's key in force and the signed
// packages the signing fixtures hold.
class SignedInstallTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    SetPackagePublicKey(SigningFixtureBytes(L"publisher.pem"));
  }
  void TearDown() override {
    InstallFixture::TearDown();
    SetPackagePublicKey("");
    SetReleaseToday(std::nullopt);
  }

  // Serves the fixture `file` at `path`.
  void Serve(const char* path, const wchar_t* file) { m_server.Serve(path, SigningFixtureBytes(file)); }
  void ServeSignedPackages() {
    Serve(kCorePath, L"AllTrellan.zip");
    Serve(kToolPath, L"12_3.zip");
  }
  // Serves the manifest fixture `name` + ".txt" and its signature `name` + ".txt.sig".
  void ServeRelease(const wchar_t* name) {
    Serve(kReleasePath, (std::wstring(name) + L".txt").c_str());
    Serve(kReleaseSignaturePath, (std::wstring(name) + L".txt.sig").c_str());
  }
  // What startup does before the wizard: fetches the manifest (and the list
  // it lists) from the server into the install context. Returns why no
  // manifest counts (empty when one does).
  std::wstring FetchRelease() {
    ToolListResult result = FetchToolListAndRelease();
    const std::wstring problem = result.releaseProblem;
    CInstallContext::Instance().TakeToolListResult(std::move(result));
    return problem;
  }
  // ServeRelease, then FetchRelease, which must accept it.
  void AcceptRelease(const wchar_t* name) {
    ServeRelease(name);
    const std::wstring problem = FetchRelease();
    ASSERT_EQ(problem, L"") << "the manifest counts";
    ASSERT_TRUE(CInstallContext::Instance().m_release);
  }

  // A fresh install as startup runs it, up to the progress page.
  void RunFreshInstall() {
    m_driver = std::make_unique<UiDriver>([this] {
      RunWizard(RunMode::kFreshInstall, m_folders, m_scheduler);
      return INT_PTR{0};
    });
    ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
    ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
  }

  // The paths requested since `from` requests.
  std::vector<std::string> RequestPaths(size_t from = 0) const {
    std::vector<std::string> paths;
    const std::vector<testkit::HttpRequestRecord> requests = m_server.Requests();
    for (size_t i = from; i < requests.size(); ++i) paths.push_back(requests[i].path);
    return paths;
  }

  // The names left in the download folder.
  std::vector<std::wstring> TempFolderContents() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    UniqueFind find(::FindFirstFileW(TempPath(L"*").c_str(), &found));
    for (bool more = find.valid(); more; more = ::FindNextFileW(find.get(), &found) != FALSE) {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    }
    return names;
  }

  testkit::ScratchReleaseFloor m_floor;
};

}  // namespace trellan::install_test
