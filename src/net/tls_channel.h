#pragma once
// TLS over a connected TCP socket through the system's Schannel (SSPI), the
// transport under the HTTP client for https:// addresses. TLS 1.2 or newer
// only. The server's certificate is always checked: its chain must end in a
// root the system trusts, for server authentication, and the SSL policy must
// accept it for the host name asked for. Nothing turns a check off.
//
// secur32.dll and crypt32.dll are loaded from the system folder.
#include <winsock2.h>

#include <memory>
#include <string>
#include <vector>

namespace trellan {

// Why a TLS connection could not be used.
enum class TlsFailure {
  kNone,
  kUnavailable,   // Schannel or crypt32 cannot be loaded, or refuses the credentials
  kHandshake,     // the handshake failed (no common protocol, a broken answer, the connection ended)
  kOldProtocol,   // the server settled on a protocol older than TLS 1.2
  kCertificate,   // the certificate was refused (chain, trust, time, name)
};

class CTlsChannel {
 public:
  CTlsChannel();
  ~CTlsChannel();
  CTlsChannel(const CTlsChannel&) = delete;
  CTlsChannel& operator=(const CTlsChannel&) = delete;

  // Runs the handshake over `socket` (connected, blocking, with its receive
  // time-out set) for `host` (ANSI code page text; an IP literal for an
  // address URL) and checks the certificate. False, with Failure and
  // FailureText telling why, when the connection cannot be used.
  [[nodiscard]] bool Open(SOCKET socket, const std::string& host);
  // Forgets the connection's security context; the socket is the caller's.
  void Close();
  bool IsOpen() const;

  // Encrypts and sends all of `data`; false when a send failed.
  [[nodiscard]] bool Send(const char* data, int size);
  // Up to `size` bytes of the decrypted stream: > 0 bytes, 0 when the server
  // closed the connection (TCP or TLS close), -1 on failure with the Winsock
  // error (or the SSPI status) in `error`. With `peek` the bytes stay to be
  // read again.
  int Receive(char* buffer, int size, bool peek, int& error);

  TlsFailure Failure() const { return m_failure; }
  // For the install log: what failed, with the system's code.
  const std::wstring& FailureText() const { return m_failureText; }
  // For the install log after a handshake: "TLS 1.3".
  std::wstring ProtocolText() const;

 private:
  struct Context;
  bool Handshake(const std::wstring& host);
  bool CheckCertificate(const std::wstring& host);
  // Decrypts what has arrived; receives more first when no whole record is there.
  int Fill(int& error);
  bool Fail(TlsFailure failure, std::wstring text);

  std::unique_ptr<Context> m_context;
  SOCKET m_socket = INVALID_SOCKET;
  std::vector<char> m_encrypted;  // received and not yet decrypted
  size_t m_encryptedUsed = 0;
  std::vector<char> m_plain;  // decrypted and not yet read, from m_plainStart
  size_t m_plainStart = 0;
  bool m_peerClosed = false;
  TlsFailure m_failure = TlsFailure::kNone;
  std::wstring m_failureText;
};

}  // namespace trellan
