#pragma once
// The private servers of tests/fixtures/net-servers (CTest fixture "net"):
// the nginx with TLS and the two proxies, their ports and files in
// bin\fixtures\net\, and the trust of the test CA, which is added to the
// Root store of the tests' own Wine prefix only.
#include <string>

namespace trellan::testkit {

class NetServers {
 public:
  // Reads ports.txt; ready() is false when the fixture has not run.
  NetServers();
  bool ready() const { return m_good != 0; }

  // "https://127.0.0.1:<port>" of the listener with that certificate.
  std::wstring Good() const { return L"https://localhost:" + std::to_wstring(m_good); }
  std::wstring GoodPort() const { return std::to_wstring(m_good); }
  std::wstring WrongName() const { return L"https://localhost:" + std::to_wstring(m_wrongName); }
  std::wstring Expired() const { return L"https://localhost:" + std::to_wstring(m_expired); }
  std::wstring Untrusted() const { return L"https://localhost:" + std::to_wstring(m_untrusted); }
  std::wstring Plain() const { return L"http://localhost:" + std::to_wstring(m_plain); }
  unsigned ProxyPort() const { return m_proxy; }       // open
  unsigned LoginProxyPort() const { return m_loginProxy; }  // asks for credentials
  // The proxy's log (what it forwarded and tunnelled).
  static std::string ProxyLog();

  // A file of the served folder ("box\\tls.bin").
  static std::wstring ServedFile(const std::wstring& name);

  // Adds the test CA to the machine's Root store (of this Wine prefix); idempotent.
  static bool TrustTestCa();

 private:
  unsigned m_good = 0;
  unsigned m_wrongName = 0;
  unsigned m_expired = 0;
  unsigned m_untrusted = 0;
  unsigned m_plain = 0;
  unsigned m_proxy = 0;
  unsigned m_loginProxy = 0;
};

}  // namespace trellan::testkit
