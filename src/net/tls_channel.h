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

#include "net/tls_record_buffer.h"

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
  // Decrypts the record at the front of m_received when all of it is there:
  // 1 when a record was taken (its plaintext, perhaps none, in m_plain), 0
  // when it has not all arrived, -1 on failure with the SSPI status in `error`.
  int DecryptRecord(int& error);
  // A TLS 1.3 message after the handshake (a session ticket, a key update),
  // announced by SEC_I_RENEGOTIATE, goes through the handshake call.
  bool PostHandshake(int& error);
  // Takes the next record, receiving first when no whole record is there:
  // 1 when one was taken, 0 when the server closed, -1 on failure.
  int Fill(int& error);
  bool Fail(TlsFailure failure, std::wstring text);

  std::unique_ptr<Context> m_context;
  SOCKET m_socket = INVALID_SOCKET;
  CTlsRecordBuffer m_received;  // received and not yet decrypted
  // Decrypted and not yet read: the plaintext of the last record taken, where
  // Schannel decrypted it, inside m_received. Nothing is received while any
  // of it is left, so it stays in place until read.
  const char* m_plain = nullptr;
  size_t m_plainSize = 0;
  int m_pendingError = 0;  // a failure after bytes were handed out, for the next Receive
  bool m_peerClosed = false;
  TlsFailure m_failure = TlsFailure::kNone;
  std::wstring m_failureText;
};

}  // namespace trellan
