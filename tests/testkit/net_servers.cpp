/*
 * Finds the net fixture's files under the test binaries' folder and reads from them. The
 * constructor takes the fixture listeners' ports from ports.txt. The static helpers read the proxy
 * log, name files of the served folder, and add the fixture's CA certificate to the local
 * machine's Root store.
 */
#include "testkit/net_servers.h"

#include <windows.h>
#include <wincrypt.h>

#include <sstream>

#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan::testkit {
namespace {

std::wstring FixtureFile(const std::wstring& name) { return BinFolder() + L"fixtures\\net\\" + name; }

}  // namespace

NetServers::NetServers() {
  // Each line reads name=port; lines without '=' are skipped, unknown names are ignored, an empty
  // text leaves every port 0, and a value stoul cannot read throws out of the constructor.
  std::istringstream lines(ReadFileBytes(FixtureFile(L"ports.txt")));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = line.substr(0, equals);
    const unsigned port = static_cast<unsigned>(std::stoul(line.substr(equals + 1)));
    if (name == "good") m_good = port;
    if (name == "wrongname") m_wrongName = port;
    if (name == "expired") m_expired = port;
    if (name == "untrusted") m_untrusted = port;
    if (name == "plain") m_plain = port;
    if (name == "proxy") m_proxy = port;
    if (name == "loginproxy") m_loginProxy = port;
  }
}

std::string NetServers::ProxyLog() { return ReadFileBytes(FixtureFile(L"proxy.log")); }

std::wstring NetServers::ServedFile(const std::wstring& name) { return FixtureFile(L"www\\" + name); }

bool NetServers::TrustTestCa() {
  const std::string der = ReadFileBytes(FixtureFile(L"ca.cer"));
  if (der.empty()) return false;
  // Opens the local machine's system Root store rather than the current user's.
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) return false;
  // CERT_STORE_ADD_REPLACE_EXISTING lets a repeated call succeed when the certificate is already
  // there.
  const BOOL added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                        reinterpret_cast<const BYTE*>(der.data()),
                                                        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                        nullptr);
  (void)::CertCloseStore(root, 0);  // the certificate is stored or not either way
  return added != FALSE;
}

}  // namespace trellan::testkit
