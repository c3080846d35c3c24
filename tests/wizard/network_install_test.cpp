// Whole installs through the wizard on the networks users have: mirrors (the
// first down, or serving tampered packages under the publisher's signed
// manifest), only a proxy, HTTPS only, and plain HTTP that redirects to HTTPS
// (the private nginx of tests/fixtures/net-servers).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/local_tool_list.h"
#include "app/package_key.h"
#include "app/server_address.h"
#include "install/page3.h"
#include "net/down_schedule.h"
#include "net/system_proxy.h"
#include "signed_install_fixture.h"
#include "testkit/net_servers.h"
#include "testkit/process.h"

namespace trellan::install_test {
namespace {

using testkit::NetServers;

class NetworkInstallTest : public SignedInstallTest {
 protected:
  // The servers in order; the core package's address is on the first, as startup makes it.
  void UseServers(const std::vector<std::wstring>& servers) {
    std::wstring text;
    for (const std::wstring& server : servers) text += (text.empty() ? L"" : L" ") + server;
    SetServerBaseUrl(text);
    CInstallContext::Instance().m_corePackageUrl = servers.front() + L"/box/AllTrellan.zip";
  }

  void ExpectInstalled() {
    ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
    const std::wstring product = ProductFolder();
    EXPECT_TRUE(ReadFileBytes(product + L"Vornecast.exe") == m_client) << "the stand-in client arrives whole";
    EXPECT_EQ(ReadFileBytes(product + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
    EXPECT_EQ(PageText(IDC_STATUS_INSTALL), kStatusInstallDoneText);
    EXPECT_TRUE(TempFolderContents().empty());
  }
};

TEST_F(NetworkInstallTest, FirstMirrorDownTheSecondServesEverything) {
  ServeSignedPackages();
  UseServers({testkit::RefusingBaseUrl(), m_server.BaseUrl()});
  AcceptRelease(L"release-no-list");  // from the second server too
  RunFreshInstall();
  ExpectInstalled();
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kReleaseSignaturePath, kReleasePath, kCorePath, kToolPath}));
}

TEST_F(NetworkInstallTest, FirstMirrorServesATamperedPackageTheSecondAGoodOne) {
  testkit::HttpTestServer tampering;
  ASSERT_TRUE(tampering.listening());
  // A mirror copies the publisher's signed manifest as it is, and alters the packages.
  tampering.Serve(kReleasePath, SigningFixtureBytes(L"release-no-list.txt"));
  tampering.Serve(kReleaseSignaturePath, SigningFixtureBytes(L"release-no-list.txt.sig"));
  tampering.Serve(kCorePath, SigningFixtureBytes(L"AllTrellan.tampered.zip"));
  tampering.Serve(kToolPath, SigningFixtureBytes(L"12_3.tampered.zip"));
  ServeSignedPackages();
  UseServers({tampering.BaseUrl(), m_server.BaseUrl()});
  ASSERT_EQ(FetchRelease(), L"") << "the first server's manifest counts: it is the publisher's";
  RunFreshInstall();
  ExpectInstalled();
  std::vector<std::string> tamperingPaths;
  for (const testkit::HttpRequestRecord& request : tampering.Requests()) tamperingPaths.push_back(request.path);
  EXPECT_EQ(tamperingPaths, (std::vector<std::string>{kReleaseSignaturePath, kReleasePath, kCorePath, kToolPath}));
  EXPECT_EQ(RequestPaths(), (std::vector<std::string>{kCorePath, kToolPath}))
      << "each package that is not what the manifest lists comes from the second server";
}

unsigned g_proxyPort = 0;
ProxyEndpoint TestProxy(const std::wstring&, std::wstring& how) {
  how = L"the test's proxy";
  return ProxyEndpoint{"127.0.0.1", g_proxyPort};
}

// The network lets nothing through but the proxy: the server refuses every
// request that did not come through it.
TEST_F(NetworkInstallTest, ProxyOnly) {
  NetServers net;
  ASSERT_TRUE(net.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
  g_proxyPort = net.ProxyPort();
  DownScheduleSettings settings = m_scheduler.GetSettings();
  settings.proxyFor = &TestProxy;
  m_scheduler.SetSettings(settings);
  ServeSignedPackages();
  AcceptRelease(L"release-no-list");  // through the platform downloader, before the network closes
  const size_t from = m_server.Requests().size();
  m_server.RefuseUnlessVia("trellan-test-proxy");
  RunFreshInstall();
  ExpectInstalled();
  EXPECT_EQ(RequestPaths(from), (std::vector<std::string>{kCorePath, kToolPath}));
  EXPECT_EQ(m_server.RefusedCount(), 0u) << "no request went around the proxy";
}

// The user's system proxy, set in this prefix's Internet settings while the
// object lives (the values there before are put back): the settings WinHTTP
// reads (Connections\DefaultConnectionSettings) and, with
// `platformDownloader`, the ones the platform downloader reads
// (ProxyEnable, ProxyServer). It reads those once per process: only a child
// run started meanwhile sees them, never a later test of this program.
class SystemProxySetting {
 public:
  SystemProxySetting(const std::wstring& proxy, const std::wstring& bypass, bool platformDownloader = false) {
    if (platformDownloader) {
      Save(kInternetSettingsKey, L"ProxyEnable");
      Save(kInternetSettingsKey, L"ProxyServer");
      Save(kInternetSettingsKey, L"ProxyOverride");
      const DWORD enable = 1;
      Write(kInternetSettingsKey, L"ProxyEnable", REG_DWORD, &enable, sizeof(enable));
      Write(kInternetSettingsKey, L"ProxyServer", REG_SZ, proxy.c_str(), (proxy.size() + 1) * sizeof(wchar_t));
      Write(kInternetSettingsKey, L"ProxyOverride", REG_SZ, bypass.c_str(), (bypass.size() + 1) * sizeof(wchar_t));
    }
    Save(kConnectionsKey, L"DefaultConnectionSettings");
    // Version, change counter, flags (direct | proxy), then counted ASCII texts: proxy, bypass, PAC URL.
    std::string blob;
    const auto dword = [&blob](DWORD value) { blob.append(reinterpret_cast<const char*>(&value), sizeof(value)); };
    dword(0x46);
    dword(1);
    dword(0x3);
    dword(static_cast<DWORD>(proxy.size()));
    blob.append(proxy.begin(), proxy.end());
    dword(static_cast<DWORD>(bypass.size()));
    blob.append(bypass.begin(), bypass.end());
    dword(0);
    blob.append(32, '\0');
    Write(kConnectionsKey, L"DefaultConnectionSettings", REG_BINARY, blob.data(), blob.size());
  }
  ~SystemProxySetting() {
    for (const Saved& saved : m_saved) {
      UniqueRegKey key;
      HKEY raw = nullptr;
      if (::RegCreateKeyExW(HKEY_CURRENT_USER, saved.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr) !=
          ERROR_SUCCESS)
        continue;
      key.reset(raw);
      if (saved.existed)
        (void)::RegSetValueExW(key.get(), saved.name, 0, saved.type, reinterpret_cast<const BYTE*>(saved.bytes.data()),
                               static_cast<DWORD>(saved.bytes.size()));  // best effort in a scratch prefix
      else
        (void)::RegDeleteValueW(key.get(), saved.name);  // best effort in a scratch prefix
    }
  }
  SystemProxySetting(const SystemProxySetting&) = delete;
  SystemProxySetting& operator=(const SystemProxySetting&) = delete;

 private:
  static constexpr wchar_t kInternetSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
  static constexpr wchar_t kConnectionsKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
  struct Saved {
    const wchar_t* key;
    const wchar_t* name;
    bool existed = false;
    DWORD type = 0;
    std::string bytes;
  };

  void Save(const wchar_t* key, const wchar_t* name) {
    Saved saved{key, name, false, 0, {}};
    DWORD size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type, nullptr, &size) ==
        ERROR_SUCCESS) {
      saved.bytes.resize(size);
      saved.existed = ::RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &saved.type,
                                     saved.bytes.data(), &size) == ERROR_SUCCESS;
      saved.bytes.resize(size);
    }
    m_saved.push_back(saved);
  }
  static void Write(const wchar_t* key, const wchar_t* name, DWORD type, const void* data, size_t size) {
    HKEY raw = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr),
              ERROR_SUCCESS);
    UniqueRegKey owned(raw);
    ASSERT_EQ(::RegSetValueExW(owned.get(), name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }

  std::vector<Saved> m_saved;
};

// The system proxy as the user sets it: both packages come through it; the
// bypass list holds.
TEST_F(NetworkInstallTest, TheSystemProxyCarriesThePackages) {
  NetServers net;
  ASSERT_TRUE(net.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
  // Through the platform downloader before any proxy is set: it keeps what it
  // reads first for the whole process.
  ServeSignedPackages();
  AcceptRelease(L"release-no-list");
  const size_t from = m_server.Requests().size();
  const std::wstring proxy = L"127.0.0.1:" + std::to_wstring(net.ProxyPort());
  {
    const SystemProxySetting bypassing(proxy, L"localhost;<local>");
    std::wstring how;
    EXPECT_TRUE(SystemProxyFor(L"http://localhost:1/box/x.zip", how).direct()) << testing::PrintToString(how);
    EXPECT_TRUE(SystemProxyFor(L"http://intranet/box/x.zip", how).direct()) << testing::PrintToString(how);
    const ProxyEndpoint used = SystemProxyFor(L"http://127.0.0.1:1/box/x.zip", how);
    EXPECT_EQ(used.host, "127.0.0.1");
    EXPECT_EQ(used.port, net.ProxyPort());
  }
  const SystemProxySetting setting(proxy, L"");
  m_server.RefuseUnlessVia("trellan-test-proxy");
  RunFreshInstall();
  ExpectInstalled();
  EXPECT_EQ(RequestPaths(from), (std::vector<std::string>{kCorePath, kToolPath}));
  EXPECT_EQ(m_server.RefusedCount(), 0u) << "nothing went around the proxy";
}

// Set for a child run: the server the tool list is fetched from.
constexpr wchar_t kListChildVariable[] = L"TRELLAN_PROXY_LIST_CHILD";
constexpr char kToolListPath[] = "/box/BoxConfig/LocalToolList.dat";

// The child run: fetches the tool list (a copy without a key) from the
// server its parent named, as startup does.
TEST(ToolListThroughProxyChild, FetchesTheList) {
  wchar_t server[256] = {};
  if (!::GetEnvironmentVariableW(kListChildVariable, server, 256))
    GTEST_SKIP() << "runs as a child of NetworkInstallTest.TheToolListComesThroughTheSystemProxy";
  SetPackagePublicKey("");
  SetServerBaseUrl(server);
  std::wstring problem;
  EXPECT_EQ(FetchLocalToolList(&problem), std::vector<std::wstring>{L"12_3"});
  EXPECT_EQ(problem, L"");
  SetServerBaseUrl(L"");
}

// The tool list comes through the platform downloader, which takes the
// system proxy as it finds it when the process starts: a child run started
// with the proxy set fetches it, and the server sees only the proxy.
TEST_F(NetworkInstallTest, TheToolListComesThroughTheSystemProxy) {
  NetServers net;
  ASSERT_TRUE(net.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
  m_server.Serve(kToolListPath, "12|3|Virarovoz Companion|a|b|c\r\n");
  m_server.RefuseUnlessVia("trellan-test-proxy");
  int exitCode = -1;
  {
    const SystemProxySetting setting(L"127.0.0.1:" + std::to_wstring(net.ProxyPort()), L"", true);
    ASSERT_TRUE(::SetEnvironmentVariableW(kListChildVariable, m_server.BaseUrl().c_str()));
    exitCode = testkit::RunOwnTests(L"ToolListThroughProxyChild.*", 120000);
    (void)::SetEnvironmentVariableW(kListChildVariable, nullptr);  // later children are ordinary runs
  }
  EXPECT_EQ(exitCode, 0) << "the child run failed; its output is above";
  EXPECT_EQ(m_server.RequestCount(kToolListPath), 1u);
  EXPECT_EQ(m_server.RefusedCount(), 0u) << "the list did not go around the proxy";
}

// The packages in the private nginx's folder, unsigned: a copy without a key.
class TlsInstallTest : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    ASSERT_TRUE(m_tls.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
    ASSERT_TRUE(NetServers::TrustTestCa());
    const std::wstring tools = NetServers::ServedFile(L"box\\ToolList");
    (void)::CreateDirectoryW(tools.c_str(), nullptr);  // may be there from an earlier test
    ASSERT_TRUE(testkit::WriteFileBytes(NetServers::ServedFile(L"box\\AllTrellan.zip"), CorePackage()));
    ASSERT_TRUE(testkit::WriteFileBytes(NetServers::ServedFile(L"box\\ToolList\\12_3.zip"), ToolPackage()));
  }

  void RunFreshInstallFrom(const std::wstring& base) {
    SetServerBaseUrl(base);
    CInstallContext::Instance().m_corePackageUrl = base + L"/box/AllTrellan.zip";
    m_driver = std::make_unique<UiDriver>([this] {
      RunWizard(RunMode::kFreshInstall, m_folders, m_scheduler);
      return INT_PTR{0};
    });
    ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
    ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
    ASSERT_TRUE(WaitUntil([&] { return FinishShown(); }));
    EXPECT_TRUE(ReadFileBytes(ProductFolder() + L"Vornecast.exe") == m_client);
    EXPECT_EQ(ReadFileBytes(ProductFolder() + L"ToolList\\12_3.txt"), "Virarovoz Companion plug-in\r\n");
    EXPECT_EQ(PageText(IDC_STATUS_INSTALL), kStatusInstallDoneText);
  }

  NetServers m_tls;
};

TEST_F(TlsInstallTest, HttpsOnly) { RunFreshInstallFrom(m_tls.Good()); }

TEST_F(TlsInstallTest, HttpRedirectingToHttps) { RunFreshInstallFrom(m_tls.Plain() + L"/to-https"); }

TEST_F(TlsInstallTest, AnUntrustedCertificateStopsTheInstallWithItsOwnText) {
  SetServerBaseUrl(m_tls.Untrusted());
  CInstallContext::Instance().m_corePackageUrl = m_tls.Untrusted() + L"/box/AllTrellan.zip";
  m_driver = std::make_unique<UiDriver>([this] {
    RunWizard(RunMode::kFreshInstall, m_folders, m_scheduler);
    return INT_PTR{0};
  });
  ASSERT_TRUE(m_driver->FindByCaption(wizard_test::kWizardCaption));
  ASSERT_TRUE(m_driver->Click(m_driver->Control(IDC_WIZARD_NEXT)));
  ASSERT_TRUE(WaitForStatusLine(kSecureConnectionFailedText));
  EXPECT_FALSE(FolderExists(ProductFolder()));
}

}  // namespace
}  // namespace trellan::install_test
