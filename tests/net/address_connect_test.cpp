/*
 * Tests resolving a host to addresses and connecting to the first that answers.
 * ConnectToFirstAnswering tries the addresses in order and hands a connected socket to an adopt
 * callback. It reports a ConnectOutcome with a failure kind and the text of the address it ended
 * on, and a refusal is logged before the next address is tried. Winsock is started and cleaned up
 * around every test. Loopback servers and closed ports give real answering and refusing addresses.
 */
#include "net/address_connect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/install_log.h"
#include "testkit/http_test_server.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

using testkit::ClosedLoopbackPort;
using testkit::HttpTestServer;
using testkit::LoopbackFamily;

// Expects exactly one address; an empty HostAddress comes back when none was found.
HostAddress OnlyAddress(const std::string& host, unsigned port) {
  int error = 0;
  const std::vector<HostAddress> found = ResolveHost(host, port, error);
  EXPECT_EQ(found.size(), 1u) << host;
  return found.empty() ? HostAddress{} : found.front();
}

class AddressConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &data), 0);
  }
  void TearDown() override { ::WSACleanup(); }

  ConnectOutcome Connect(const std::vector<HostAddress>& addresses, bool aborted = false) {
    const auto adopt = [&](UniqueSocket socket) {
      // An aborted client refuses the socket; the test for it expects kAborted and no connection
      // at the server.
      if (aborted) return false;
      // The adopted socket is kept, so later checks can send on it.
      m_socket = std::move(socket);
      return true;
    };
    return ConnectToFirstAnswering(addresses, 3'000, adopt, [] { return false; });
  }

  UniqueSocket m_socket;
};

TEST_F(AddressConnectTest, LiteralsOfBothFamiliesResolveAsWritten) {
  struct Case {
    const char* host;
    const wchar_t* text;
  };
  // Each literal's text shows the port; an IPv6 address is bracketed.
  for (const Case& c : {Case{"127.0.0.1", L"127.0.0.1:8080"}, Case{"::1", L"[::1]:8080"}}) {
    EXPECT_EQ(AddressText(OnlyAddress(c.host, 8080)), c.text) << c.host;
  }
}

TEST_F(AddressConnectTest, AnUnknownNameHasNoAddress) {
  int error = 0;
  EXPECT_TRUE(ResolveHost("no-such-host.invalid", 80, error).empty());
  EXPECT_NE(error, 0);
  // An empty address list fails as kNoAddress.
  const ConnectOutcome outcome = Connect({});
  EXPECT_EQ(outcome.failure, ConnectFailure::kNoAddress);
}

// The address list a name may resolve to: the first refuses, the second (IPv6 only) answers.
TEST_F(AddressConnectTest, ARefusingAddressIsSkippedForTheNext) {
  HttpTestServer server(LoopbackFamily::kIpv6);
  ASSERT_TRUE(server.listening());
  // A loopback port with nothing listening, so connecting to it is refused.
  const unsigned closed = ClosedLoopbackPort();
  ASSERT_NE(closed, 0u);
  testkit::TempFolder logs;
  // The log goes to a scratch folder, and the ids 12 and 3 name it TrellanSetup-12_3.log.
  InstallLog().SetFolder(logs.path());
  ASSERT_TRUE(InstallLog().Open(L"12", L"3"));
  const ConnectOutcome outcome = Connect({OnlyAddress("127.0.0.1", closed), OnlyAddress("::1", server.Port())});
  InstallLog().Close();
  // Reset so later tests do not log into the removed folder.
  InstallLog().SetFolder(L"");
  EXPECT_EQ(outcome.failure, ConnectFailure::kNone);
  EXPECT_EQ(outcome.addressText, L"[::1]:" + std::to_wstring(server.Port()));
  ASSERT_TRUE(m_socket);
  // A minimal request; the server seeing it shows the kept socket is really connected.
  const char request[] = "GET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  EXPECT_EQ(::send(m_socket.get(), request, sizeof(request) - 1, 0), static_cast<int>(sizeof(request) - 1));
  EXPECT_TRUE(server.WaitForRequests(1, 5'000)) << "the connected socket reaches the server";
  const std::string log = testkit::ReadFileBytes(logs / L"TrellanSetup-12_3.log");
  EXPECT_NE(log.find("Connect to 127.0.0.1:" + std::to_string(closed) + " failed: refused; trying the next address"),
            std::string::npos)
      << log;
}

TEST_F(AddressConnectTest, EveryAddressRefusingFailsWithTheLast) {
  const unsigned closed = ClosedLoopbackPort();
  // Both addresses refuse, so the failure is reported with the last one's text.
  const ConnectOutcome outcome = Connect({OnlyAddress("127.0.0.1", closed), OnlyAddress("127.0.0.1", closed)});
  EXPECT_EQ(outcome.failure, ConnectFailure::kRefused);
  EXPECT_EQ(outcome.addressText, L"127.0.0.1:" + std::to_wstring(closed));
}

TEST_F(AddressConnectTest, AnAbortedClientMakesNoAttempt) {
  HttpTestServer server;
  const ConnectOutcome outcome = Connect({OnlyAddress("127.0.0.1", server.Port())}, true);
  EXPECT_EQ(outcome.failure, ConnectFailure::kAborted);
  ::Sleep(200);
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

}  // namespace
}  // namespace trellan
