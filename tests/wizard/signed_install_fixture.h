#pragma once
// Whole installs by a copy with the publisher's key: the install fixture with
// that key in force, the signed packages and signatures that openssl made on
// the build host, and what the server and the download folder saw.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/package_key.h"
#include "app/wizard_run.h"
#include "install_fixture.h"
#include "testkit/signing_fixtures.h"

namespace trellan::install_test {

using testkit::SigningFixtureBytes;

inline constexpr char kCoreSignaturePath[] = "/box/AllTrellan.zip.sig";
inline constexpr char kToolSignaturePath[] = "/box/ToolList/12_3.zip.sig";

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
  }

  // Serves `file` at `path` and, unless `signature` is null, `signature` at path + ".sig".
  void Serve(const char* path, const wchar_t* file, const wchar_t* signature) {
    m_server.Serve(path, SigningFixtureBytes(file));
    if (signature) m_server.Serve(std::string(path) + ".sig", SigningFixtureBytes(signature));
  }
  void ServeSignedPackages() {
    Serve(kCorePath, L"AllTrellan.zip", L"AllTrellan.zip.sig");
    Serve(kToolPath, L"12_3.zip", L"12_3.zip.sig");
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

  std::vector<std::string> RequestPaths() const {
    std::vector<std::string> paths;
    for (const testkit::HttpRequestRecord& request : m_server.Requests()) paths.push_back(request.path);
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
};

}  // namespace trellan::install_test
