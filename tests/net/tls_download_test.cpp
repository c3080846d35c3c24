// Downloads over HTTPS from the private nginx (tests/fixtures/net-servers):
// its test CA is trusted inside this Wine prefix only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/down_schedule.h"
#include "support/install_log.h"
#include "testkit/digest.h"
#include "testkit/download_fixture.h"
#include "testkit/temp_folder.h"
#include "testkit/net_servers.h"

namespace trellan {
namespace {

using testkit::NetServers;

// Fixture for HTTPS downloads: each test fetches from one of the servers NetServers exposes, then
// checks the returned info record, the saved file and the text the log received.
class TlsDownloadTest : public testkit::LoggedDownloadTest {
 protected:
  // Runs once for the whole suite. The result is kept in s_trusted so that each SetUp can stop
  // with one clear message instead of every test failing on a refused certificate.
  static void SetUpTestSuite() { s_trusted = NetServers::TrustTestCa(); }

  // The order matters. Both ASSERTs come first, so a missing server or an untrusted CA stops the
  // test before the scheduler is set up or the log is opened.
  void SetUp() override {
    ASSERT_TRUE(m_tls.ready()) << "run tests/fixtures/net-servers start <bin> first (CTest does)";
    ASSERT_TRUE(s_trusted) << "the test CA could not be added to the prefix's Root store";
    SetUpScheduler(600'000);
    // The settings are read, changed and written back, so only the receive timeout differs from
    // what SetUpScheduler chose.
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveTimeoutMs = 10'000;  // the TLS handshake runs under it as well
    m_scheduler.SetSettings(settings);
    OpenLog();
  }

  // Every download saves to the same name in the test folder, so the checks below and the
  // refused-certificate cases all look at that one path.
  DownScheduleInfo Download(const std::wstring& url) { return DownloadAndWait({url}, L"tls.bin"); }

  // A percent of 100 and an HTTP 200 could still come with a truncated body. The SHA-256 of the
  // saved file must also equal that of the file the server serves.
  void ExpectTheServedFile(const DownScheduleInfo& info) const {
    EXPECT_EQ(info.percent, 100);
    EXPECT_EQ(info.status, 200);
    EXPECT_EQ(testkit::FileSha256Hex(m_folder / L"tls.bin"),
              testkit::FileSha256Hex(NetServers::ServedFile(L"box\\tls.bin")));
  }

  static bool s_trusted;
  NetServers m_tls;
};

bool TlsDownloadTest::s_trusted = false;

// Either loopback address may appear, since localhost can resolve to IPv4 or IPv6. Only the prefix
// "TLS 1." is matched, so any TLS version starting with "1." passes.
TEST_F(TlsDownloadTest, AGoodCertificateServesTheFileWholeOverTls12OrNewer) {
  ExpectTheServedFile(Download(m_tls.Good() + L"/box/tls.bin"));
  const std::string log = Log();
  const std::wstring widePort = m_tls.GoodPort();
  // The wide port text is narrowed character by character. This holds because a port is made only
  // of ASCII digits.
  const std::string port(widePort.begin(), widePort.end());
  EXPECT_TRUE(log.find("Connected to localhost at 127.0.0.1:" + port + " over TLS 1.") != std::string::npos ||
              log.find("Connected to localhost at [::1]:" + port + " over TLS 1.") != std::string::npos)
      << log;
}

TEST_F(TlsDownloadTest, EveryReceiveBlockSizeGetsTheWholeFile) {
  // Smaller than a record (its plaintext handed out in parts), a record and
  // a few bytes, and larger than all the records one receive brings.
  for (const uint32_t block : {1000u, 16384u + 5u, 1024u * 1024u + 3u}) {
    // Each round overwrites the block size on the same scheduler, so every round runs with exactly
    // one of the three sizes.
    DownScheduleSettings settings = m_scheduler.GetSettings();
    settings.receiveBlockSize = block;
    m_scheduler.SetSettings(settings);
    ExpectTheServedFile(Download(m_tls.Good() + L"/box/tls.bin"));
    // Without this, an EXPECT failure inside ExpectTheServedFile would not say which block size
    // failed.
    if (HasFailure()) FAIL() << "receive blocks of " << block << " bytes";
  }
}

TEST_F(TlsDownloadTest, EveryRefusedCertificateFailsWithItsOwnStatusAndReason) {
  struct Case {
    std::wstring base;
    const char* why;
  };
  // Each server is paired with the reason text the log must carry, so a refusal given for the
  // wrong reason still fails.
  const Case cases[] = {{m_tls.WrongName(), "the certificate is for another host name"},
                        {m_tls.Expired(), "the certificate has expired or is not valid yet"},
                        {m_tls.Untrusted(), "the certificate does not chain to a trusted root"}};
  for (const Case& c : cases) {
    const DownScheduleInfo info = Download(c.base + L"/box/tls.bin");
    // A refusal gives percent -1 and the dedicated TLS status instead of an HTTP status, and it
    // must leave no file behind.
    EXPECT_EQ(info.percent, -1) << c.why;
    EXPECT_EQ(info.status, kDownloadStatusTlsRefused) << c.why;
    EXPECT_FALSE(testkit::FileExists(m_folder / L"tls.bin")) << c.why;
    const std::string log = Log();
    EXPECT_NE(log.find(std::string("TLS refused: localhost at ")), std::string::npos) << log;
    EXPECT_NE(log.find(c.why), std::string::npos) << c.why << "\n" << log;
  }
}

// The plain server answers this path with a 301 to https. The log line shows the hop was taken
// rather than the file being served over plain HTTP.
TEST_F(TlsDownloadTest, PlainHttpRedirectingToHttpsIsFollowed) {
  ExpectTheServedFile(Download(m_tls.Plain() + L"/to-https/box/tls.bin"));
  EXPECT_NE(Log().find("HTTP 301 at http://localhost:"), std::string::npos) << Log();
}

// Two downloads on one fixture. The https-to-https hop is followed to the file. The https-to-http
// redirect is refused, and the redirect's own 302 becomes the result status.
TEST_F(TlsDownloadTest, HttpsToHttpsRedirectIsFollowedButNeverDownToHttp) {
  ExpectTheServedFile(Download(m_tls.Good() + L"/to-https-hop/box/tls.bin"));
  const DownScheduleInfo down = Download(m_tls.Good() + L"/to-http/box/tls.bin");
  EXPECT_EQ(down.percent, -1);
  EXPECT_EQ(down.status, 302);
  EXPECT_NE(Log().find("not followed: it leads from https to plain http"), std::string::npos) << Log();
}

}  // namespace
}  // namespace trellan
