/*
 * Drives a Schannel client connection over a caller's socket. Open acquires credentials, runs
 * Handshake, reads the negotiated protocol and record sizes, then runs CheckCertificate. Any
 * failure goes through Fail, which records why and drops the context, so IsOpen turns false. After
 * that, Send cuts data into records no larger than the negotiated message size and encrypts each
 * one. Receive hands out plaintext that DecryptRecord leaves in place inside m_received, and Fill
 * receives more bytes only when no whole record is buffered; a SEC_I_RENEGOTIATE from decryption
 * sends the remaining bytes through PostHandshake.
 */
#include "net/tls_channel.h"

#define SECURITY_WIN32
#include <windows.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "support/install_log.h"
#include "support/system_library.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

// ISC_REQ_ALLOCATE_MEMORY makes Schannel allocate each output token, which is why Handshake and
// PostHandshake free them with FreeContextBuffer; ISC_REQ_MANUAL_CRED_VALIDATION leaves the
// server's certificate to CheckCertificate.
constexpr DWORD kRequestFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                ISC_REQ_MANUAL_CRED_VALIDATION;
// Open asks for both versions first and falls back to TLS 1.2 alone; after the handshake, a
// negotiated protocol with neither bit set is refused as kOldProtocol.
constexpr DWORD kAcceptedProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;
// Room for many whole records (at most 16 KiB of plaintext and some bytes
// of overhead each): one receive may bring many, and fewer, larger receives
// (and writes of what they bring) cost less. Under Wine a 256 MiB download
// took a quarter less CPU time with 1 MiB than with 256 KiB; 4 MiB gained
// nothing more.
constexpr size_t kEncryptedCapacity = 1024 * 1024;

using CertGetCertificateChainFn = BOOL WINAPI(HCERTCHAINENGINE, PCCERT_CONTEXT, LPFILETIME, HCERTSTORE,
                                              PCERT_CHAIN_PARA, DWORD, LPVOID, PCCERT_CHAIN_CONTEXT*);
using CertVerifyCertificateChainPolicyFn = BOOL WINAPI(LPCSTR, PCCERT_CHAIN_CONTEXT, PCERT_CHAIN_POLICY_PARA,
                                                       PCERT_CHAIN_POLICY_STATUS);
using CertFreeCertificateChainFn = VOID WINAPI(PCCERT_CHAIN_CONTEXT);
using CertFreeCertificateContextFn = BOOL WINAPI(PCCERT_CONTEXT);
using InitSecurityInterfaceWFn = PSecurityFunctionTableW WINAPI();

// Null when the entry point cannot be found, and Open then fails with kUnavailable; the lookup
// runs on each call, so once per Open.
PSecurityFunctionTableW Sspi() {
  auto* init = SystemFunction<InitSecurityInterfaceWFn>(L"secur32.dll", "InitSecurityInterfaceW");
  return init ? init() : nullptr;
}

// SSPI statuses are HRESULT values, so the same text routine serves both.
std::wstring StatusText(SECURITY_STATUS status) { return HresultText(static_cast<HRESULT>(status)); }

// Sends all of `size` bytes.
bool SendAll(SOCKET socket, const char* data, size_t size) {
  // send takes an int length, so each call offers at most 1 GiB (1 << 30) and the loop resumes
  // where a partial send stopped; a zero or negative result returns false and leaves
  // WSAGetLastError for the caller to read.
  while (size > 0) {
    const int sent = ::send(socket, data, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Why the certificate policy refused, in the log's words.
std::wstring CertificateRefusal(DWORD error) {
  // The policy reports its error as a DWORD that holds an HRESULT, so it is cast before it is
  // matched against the CERT_E_ constants.
  const HRESULT result = static_cast<HRESULT>(error);
  std::wstring why;
  switch (result) {
    case CERT_E_CN_NO_MATCH: why = L"the certificate is for another host name"; break;
    case CERT_E_EXPIRED: why = L"the certificate has expired or is not valid yet"; break;
    // An untrusted root and a chain that cannot be completed are given the same words.
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING: why = L"the certificate does not chain to a trusted root"; break;
    case CERT_E_REVOKED: why = L"the certificate is revoked"; break;
    case CERT_E_WRONG_USAGE: why = L"the certificate is not for server authentication"; break;
    default: why = L"the certificate was refused"; break;
  }
  // For example, CERT_E_EXPIRED gives the expiry phrase, a comma, then the system's text for the
  // code.
  return why + L", " + HresultText(result);
}

// The policy result a chain's trust errors stand for.
DWORD ChainErrorResult(DWORD errors) {
  // The bits are tested in this order, so a chain that is both untrusted and expired is reported
  // as untrusted; any other error bit, such as a bad signature, falls through to
  // TRUST_E_CERT_SIGNATURE.
  if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC))
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (errors & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CERT_E_REVOKED);
  if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  return static_cast<DWORD>(TRUST_E_CERT_SIGNATURE);
}

// Eight upper-case hex digits with leading zeros: 32 becomes 00000020. CheckCertificate writes
// "0x" before it.
std::wstring HexText(DWORD value) {
  wchar_t text[16] = {};
  (void)std::swprintf(text, 16, L"%08lX", static_cast<unsigned long>(value));  // fits
  return text;
}

}  // namespace

// The SSPI state of one connection; handles freed through the function table.
struct CTlsChannel::Context {
  // The table both handles were made through; the destructor calls through it, so it is set before
  // either has-flag can be set.
  PSecurityFunctionTableW sspi = nullptr;
  CredHandle credentials{};
  // Set only after AcquireCredentialsHandleW succeeded, so the destructor frees only a handle that
  // exists.
  bool hasCredentials = false;
  CtxtHandle context{};
  // Set by Handshake only when the first InitializeSecurityContextW call created the context; a
  // failure on that call leaves it false.
  bool hasContext = false;
  // Header, trailer and largest message sizes, filled after the handshake and used by Send to lay
  // out each record.
  SecPkgContext_StreamSizes sizes{};
  // The negotiated protocol bits, read by ProtocolText.
  DWORD protocol = 0;

  // Runs when Close or Fail resets m_context, or with the channel itself; the context is deleted
  // before the credentials it was made with.
  ~Context() {
    if (hasContext) (void)sspi->DeleteSecurityContext(&context);  // nothing to do if it fails
    if (hasCredentials) (void)sspi->FreeCredentialsHandle(&credentials);
  }
};

CTlsChannel::CTlsChannel() = default;
CTlsChannel::~CTlsChannel() = default;

// Always returns false, so callers write return Fail(...). Resetting m_context makes IsOpen false
// and frees the SSPI handles, while m_received and the socket are left for Close or the next Open.
bool CTlsChannel::Fail(TlsFailure failure, std::wstring text) {
  m_failure = failure;
  m_failureText = std::move(text);
  m_context.reset();
  return false;
}

bool CTlsChannel::IsOpen() const { return m_context != nullptr; }

// The socket is only forgotten, not closed. Reset(0) frees the receive buffer's memory, and
// m_plain is cleared because it points into that buffer.
void CTlsChannel::Close() {
  m_context.reset();
  m_socket = INVALID_SOCKET;
  m_received.Reset(0);
  m_plain = nullptr;
  m_plainSize = 0;
  m_pendingError = 0;
  m_peerClosed = false;
}

bool CTlsChannel::Open(SOCKET socket, const std::string& host) {
  // Close first, so a channel can be reopened; the failure fields are cleared on the next lines
  // because Close keeps them.
  Close();
  m_failure = TlsFailure::kNone;
  m_failureText.clear();
  m_socket = socket;
  m_context = std::make_unique<Context>();
  m_context->sspi = Sspi();
  if (!m_context->sspi) return Fail(TlsFailure::kUnavailable, L"Schannel cannot be loaded from the system folder");

  SCHANNEL_CRED credentials{};
  credentials.dwVersion = SCHANNEL_CRED_VERSION;
  credentials.grbitEnabledProtocols = kAcceptedProtocols;
  // The chain and the name are checked here (CheckCertificate), never skipped.
  credentials.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TimeStamp expiry{};
  // A writable copy of the package name, because AcquireCredentialsHandleW takes a non-const
  // string.
  wchar_t package[] = UNISP_NAME_W;
  SECURITY_STATUS status = m_context->sspi->AcquireCredentialsHandleW(
      nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials, nullptr, nullptr, &m_context->credentials, &expiry);
  if (status != SEC_E_OK) {
    // A system that does not know TLS 1.3 may refuse to hear of it: TLS 1.2 alone then.
    credentials.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    status = m_context->sspi->AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, &credentials,
                                                        nullptr, nullptr, &m_context->credentials, &expiry);
  }
  if (status != SEC_E_OK) return Fail(TlsFailure::kUnavailable, L"Schannel refused the credentials, " + StatusText(status));
  m_context->hasCredentials = true;

  // Handshake receives into this buffer; a failure before this point leaves it at the empty size
  // that Close set.
  m_received.Reset(kEncryptedCapacity);
  // The same wide string goes to the handshake and to the certificate's name check.
  const std::wstring wideHost = CodePageToWide(host, AnsiCodePage());
  if (!Handshake(wideHost)) return false;

  SecPkgContext_ConnectionInfo info{};
  status = m_context->sspi->QueryContextAttributesW(&m_context->context, SECPKG_ATTR_CONNECTION_INFO, &info);
  if (status != SEC_E_OK) return Fail(TlsFailure::kHandshake, L"the connection's protocol is unknown, " + StatusText(status));
  m_context->protocol = info.dwProtocol;
  // The credentials only say what to offer, so the outcome is checked here; a result with neither
  // TLS bit fails.
  if ((info.dwProtocol & kAcceptedProtocols) == 0)
    return Fail(TlsFailure::kOldProtocol, L"the server settled on a protocol older than TLS 1.2 (" +
                                              std::to_wstring(info.dwProtocol) + L")");
  // Send needs these sizes to place the header, data and trailer of each record.
  status = m_context->sspi->QueryContextAttributesW(&m_context->context, SECPKG_ATTR_STREAM_SIZES, &m_context->sizes);
  if (status != SEC_E_OK) return Fail(TlsFailure::kHandshake, L"the record sizes are unknown, " + StatusText(status));
  // The certificate is checked last, once the handshake is complete, because Schannel was told not
  // to validate it itself.
  return CheckCertificate(wideHost);
}

bool CTlsChannel::Handshake(const std::wstring& host) {
  Context& c = *m_context;
  // The first InitializeSecurityContextW call has no input and creates the context; later calls
  // pass the context and whatever has been received.
  bool first = true;
  // The first turn produces the opening message without receiving anything.
  bool needInput = false;
  for (;;) {
    if (needInput) {
      // A full buffer that still holds no complete message means the message is larger than
      // kEncryptedCapacity, and no receive can fix that.
      if (m_received.Full()) return Fail(TlsFailure::kHandshake, L"the server's handshake message is too large");
      // Unconsumed bytes move to the front, so the receive gets all the free room.
      m_received.Compact();
      const int got = ::recv(m_socket, m_received.Tail(), static_cast<int>(m_received.TailSize()), 0);
      if (got <= 0)
        return Fail(TlsFailure::kHandshake,
                    got == 0 ? std::wstring(L"the server closed the connection during the handshake")
                             : L"the handshake receive failed, " + Win32ErrorText(static_cast<DWORD>(::WSAGetLastError())));
      m_received.Received(static_cast<size_t>(got));
    }
    // Every unconsumed byte is offered as the token; Schannel marks what it did not use as
    // SECBUFFER_EXTRA in the second buffer.
    SecBuffer input[2] = {{static_cast<unsigned long>(m_received.Size()), SECBUFFER_TOKEN, m_received.Front()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
    // Left empty so Schannel allocates the reply itself.
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
    unsigned long attributes = 0;
    TimeStamp expiry{};
    const SECURITY_STATUS status = c.sspi->InitializeSecurityContextW(
        &c.credentials, first ? nullptr : &c.context, const_cast<wchar_t*>(host.c_str()), kRequestFlags, 0, 0,
        first ? nullptr : &inputDesc, 0, first ? &c.context : nullptr, &outputDesc, &attributes, &expiry);
    // hasContext is set only when the first call created a context, so the destructor never
    // deletes an uninitialized handle.
    if (first && (status == SEC_I_CONTINUE_NEEDED || status == SEC_E_OK)) c.hasContext = true;
    first = false;
    // Any token Schannel produced is sent before the status is looked at, whatever that status is.
    if (output[0].pvBuffer) {
      const bool sent = output[0].cbBuffer == 0 ||
                        SendAll(m_socket, static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
      (void)c.sspi->FreeContextBuffer(output[0].pvBuffer);  // the token is sent or the handshake fails below
      if (!sent)
        return Fail(TlsFailure::kHandshake,
                    L"the handshake send failed, " + Win32ErrorText(static_cast<DWORD>(::WSAGetLastError())));
    }
    // Nothing was consumed: the same bytes, plus what the next receive brings, are offered on the
    // next turn.
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
      continue;
    }
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      needInput = false;  // asked for a client certificate: the same input again, without one
      continue;
    }
    // What the call did not use is the next message's start.
    if (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) {
      // Example: 300 bytes offered and 120 reported as extra, so the first 180 are consumed and
      // the other 120 are processed at once without a receive. A count larger than what was
      // offered takes the else branch, which consumes everything.
      if (input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer > 0 && input[1].cbBuffer <= m_received.Size()) {
        m_received.Consume(m_received.Size() - input[1].cbBuffer);
        needInput = false;
      } else {
        m_received.Consume(m_received.Size());
        needInput = true;
      }
    }
    // Bytes left over after SEC_E_OK stay in m_received, and Receive decrypts them as application
    // records.
    if (status == SEC_E_OK) return true;
    if (status == SEC_I_CONTINUE_NEEDED) continue;
    return Fail(TlsFailure::kHandshake, L"the TLS handshake failed, " + StatusText(status));
  }
}

bool CTlsChannel::CheckCertificate(const std::wstring& host) {
  Context& c = *m_context;
  auto* getChain = SystemFunction<CertGetCertificateChainFn>(L"crypt32.dll", "CertGetCertificateChain");
  auto* verifyPolicy =
      SystemFunction<CertVerifyCertificateChainPolicyFn>(L"crypt32.dll", "CertVerifyCertificateChainPolicy");
  auto* freeChain = SystemFunction<CertFreeCertificateChainFn>(L"crypt32.dll", "CertFreeCertificateChain");
  auto* freeCertificate = SystemFunction<CertFreeCertificateContextFn>(L"crypt32.dll", "CertFreeCertificateContext");
  // Each function is looked up separately; if any one is missing, nothing is checked and the
  // channel fails.
  if (!getChain || !verifyPolicy || !freeChain || !freeCertificate)
    return Fail(TlsFailure::kUnavailable, L"crypt32 cannot be loaded from the system folder");

  PCCERT_CONTEXT certificate = nullptr;
  // Schannel hands back a certificate context that must be freed; CertificateOwner frees it on
  // every return below.
  const SECURITY_STATUS status =
      c.sspi->QueryContextAttributesW(&c.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
  if (status != SEC_E_OK || !certificate)
    return Fail(TlsFailure::kCertificate, L"the server sent no certificate, " + StatusText(status));
  struct CertificateOwner {
    PCCERT_CONTEXT held;
    CertFreeCertificateContextFn* free;
    ~CertificateOwner() { (void)free(held); }  // nothing to do if it fails
  } ownedCertificate{certificate, freeCertificate};

  // Writable copies, because CERT_CHAIN_PARA takes non-const pointers.
  char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
  char* usages[] = {serverAuth};
  CERT_CHAIN_PARA chainPara{};
  chainPara.cbSize = sizeof(chainPara);
  // With this single usage and AND matching, a chain not valid for server authentication carries a
  // usage error in its trust status.
  chainPara.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  chainPara.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainPara.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The default chain engine is used, and the certificate's own store, which holds the
  // certificates the server sent, is searched while building the chain.
  if (!getChain(nullptr, certificate, nullptr, certificate->hCertStore, &chainPara, 0, nullptr, &chain) || !chain)
    return Fail(TlsFailure::kCertificate,
                L"the certificate's chain cannot be built, " + Win32ErrorText(::GetLastError()));
  // Declared after CertificateOwner, so the chain is freed before the certificate it was built
  // from.
  struct ChainOwner {
    PCCERT_CHAIN_CONTEXT held;
    CertFreeCertificateChainFn* free;
    ~ChainOwner() { free(held); }
  } ownedChain{chain, freeChain};

  // Giving the host name makes the SSL policy check it against the names in the certificate.
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof(ssl);
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof(policy);
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof(verdict);
  // False means the check could not run; a refusal comes back in verdict.dwError instead.
  if (!verifyPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &verdict))
    return Fail(TlsFailure::kCertificate, L"the SSL policy check failed to run, " + Win32ErrorText(::GetLastError()));
  if (verdict.dwError != 0) return Fail(TlsFailure::kCertificate, CertificateRefusal(verdict.dwError));
  // The policy's verdict alone is not taken: a chain with any error in its
  // trust status (an unknown or untrusted root, a partial chain, a bad
  // signature, a time or usage fault) is refused as well.
  const DWORD chainErrors = chain->TrustStatus.dwErrorStatus;
  if (chainErrors != CERT_TRUST_NO_ERROR)
    return Fail(TlsFailure::kCertificate, CertificateRefusal(ChainErrorResult(chainErrors)) + L", chain status 0x" +
                                              HexText(chainErrors));
  return true;
}

bool CTlsChannel::Send(const char* data, int size) {
  // A closed or failed channel sends nothing; a size of 0 returns true without sending a record.
  if (!m_context || size < 0) return false;
  Context& c = *m_context;
  const size_t header = c.sizes.cbHeader;
  const size_t trailer = c.sizes.cbTrailer;
  // Kept at least 1, so the loop always advances even when the sizes are zero.
  const size_t most = std::max<size_t>(c.sizes.cbMaximumMessage, 1);
  // A single buffer, sized for the largest record needed, is reused for every piece.
  std::vector<char> record(header + std::min<size_t>(most, static_cast<size_t>(size)) + trailer);
  while (size > 0) {
    // Example: with cbMaximumMessage at 16384, 40000 bytes go out as pieces of 16384, 16384 and
    // 7232.
    const size_t piece = std::min<size_t>(most, static_cast<size_t>(size));
    std::memcpy(record.data() + header, data, piece);
    SecBuffer buffers[4] = {{static_cast<unsigned long>(header), SECBUFFER_STREAM_HEADER, record.data()},
                            {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + header},
                            {static_cast<unsigned long>(trailer), SECBUFFER_STREAM_TRAILER, record.data() + header + piece},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
    // Encrypted in place: the header and trailer are written around the data in the same buffer.
    if (c.sspi->EncryptMessage(&c.context, 0, &desc, 0) != SEC_E_OK) return false;
    // The length is summed from the buffers after EncryptMessage, because the trailer it writes
    // can be shorter than the room reserved for it.
    if (!SendAll(m_socket, record.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) return false;
    data += piece;
    size -= static_cast<int>(piece);
  }
  return true;
}

int CTlsChannel::DecryptRecord(int& error) {
  // Exactly one record: Schannel decrypts it in place and the plaintext is
  // handed out from there, with nothing copied or moved per record.
  const size_t whole = m_received.WholeRecordSize();
  // Nothing is decrypted until the whole record is there, so DecryptMessage never sees a partial
  // message.
  if (whole == 0) return 0;
  Context& c = *m_context;
  // The record's bytes go in one data buffer; Schannel rewrites the buffers as header, data,
  // trailer and perhaps extra.
  SecBuffer buffers[4] = {{static_cast<unsigned long>(whole), SECBUFFER_DATA, m_received.Front()},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr},
                          {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
  const SECURITY_STATUS status = c.sspi->DecryptMessage(&c.context, &desc, 0, nullptr);
  // Renegotiate and context-expired still return decrypted output, so both are handled after the
  // buffers are read.
  if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
    error = static_cast<int>(status);  // a whole record that does not decrypt (incomplete too) is broken
    return -1;
  }
  // The previous plaintext is dropped; Receive calls this only once that plaintext has been used
  // up.
  m_plain = nullptr;
  m_plainSize = 0;
  size_t extra = 0;
  // A record that carries no plaintext leaves m_plain null and its size 0, yet still counts as
  // taken.
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer > 0) {
      m_plain = static_cast<const char*>(buffer.pvBuffer);
      m_plainSize = buffer.cbBuffer;
    }
    // Capped at `whole`, so whole - extra cannot wrap.
    if (buffer.BufferType == SECBUFFER_EXTRA) extra = std::min<size_t>(buffer.cbBuffer, whole);
  }
  // m_plain still points into the consumed bytes; they stay untouched because Fill receives, and
  // so overwrites, only once no plaintext is left.
  m_received.Consume(whole - extra);
  if (status == SEC_I_CONTEXT_EXPIRED) m_peerClosed = true;  // the server's close_notify
  // The bytes after this record, which hold the post-handshake message, go to PostHandshake.
  if (status == SEC_I_RENEGOTIATE && !PostHandshake(error)) return -1;
  return 1;
}

bool CTlsChannel::PostHandshake(int& error) {
  Context& c = *m_context;
  // All unconsumed bytes are offered; no target name is passed because the context already has
  // one.
  SecBuffer input[2] = {{static_cast<unsigned long>(m_received.Size()), SECBUFFER_TOKEN, m_received.Front()},
                        {0, SECBUFFER_EMPTY, nullptr}};
  SecBufferDesc inputDesc{SECBUFFER_VERSION, 2, input};
  SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
  SecBufferDesc outputDesc{SECBUFFER_VERSION, 1, output};
  unsigned long attributes = 0;
  TimeStamp expiry{};
  const SECURITY_STATUS status = c.sspi->InitializeSecurityContextW(
      &c.credentials, &c.context, nullptr, kRequestFlags, 0, 0, &inputDesc, 0, nullptr, &outputDesc, &attributes,
      &expiry);
  // A reply token is sent at once.
  if (output[0].pvBuffer) {
    const bool sent = output[0].cbBuffer == 0 ||
                      SendAll(m_socket, static_cast<const char*>(output[0].pvBuffer), output[0].cbBuffer);
    (void)c.sspi->FreeContextBuffer(output[0].pvBuffer);  // a failed send fails the receive below
    if (!sent) {
      error = ::WSAGetLastError();
      return false;
    }
  }
  // Every other status, SEC_E_INCOMPLETE_MESSAGE included, fails the receive.
  if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) {
    error = static_cast<int>(status);
    return false;
  }
  // With no extra buffer, everything offered was used.
  const bool hasExtra = input[1].BufferType == SECBUFFER_EXTRA && input[1].cbBuffer <= m_received.Size();
  // Example: 500 bytes offered and 200 extra, so 300 are consumed and the 200 are decrypted as
  // records next.
  m_received.Consume(m_received.Size() - (hasExtra ? input[1].cbBuffer : 0));
  return true;
}

int CTlsChannel::Fill(int& error) {
  for (;;) {
    const int taken = DecryptRecord(error);
    if (taken != 0) return taken;
    // The header already claims more than the buffer holds, so waiting for the rest would never
    // end.
    if (m_received.ClaimedRecordSize() > m_received.Capacity()) {
      error = static_cast<int>(SEC_E_INVALID_TOKEN);  // no record is this large
      return -1;
    }
    m_received.Compact();  // the unread part of a record, to the front: room for a large receive
    // After Compact the tail has room: the partial record is shorter than its claimed size, and
    // that size fits the capacity. The call blocks until bytes arrive or the socket's time-out
    // ends it with an error.
    const int got = ::recv(m_socket, m_received.Tail(), static_cast<int>(m_received.TailSize()), 0);
    // A TCP close without close_notify is also reported as a close, 0.
    if (got == 0) {
      m_peerClosed = true;
      return 0;
    }
    if (got < 0) {
      error = ::WSAGetLastError();
      return -1;
    }
    m_received.Received(static_cast<size_t>(got));
  }
}

int CTlsChannel::Receive(char* buffer, int size, bool peek, int& error) {
  error = 0;
  // Also returns 0 when there is no context or size <= 0, the same value as a close.
  if (!m_context || size <= 0) return 0;
  const size_t wanted = static_cast<size_t>(size);
  size_t copied = 0;
  for (;;) {
    // Plaintext left from an earlier record is served first.
    if (m_plainSize > 0) {
      const size_t taken = std::min(m_plainSize, wanted - copied);
      std::memcpy(buffer + copied, m_plain, taken);
      copied += taken;
      if (peek) return static_cast<int>(copied);  // the record's plaintext stays to be read again
      m_plain += taken;
      m_plainSize -= taken;
      if (copied == wanted) return static_cast<int>(copied);
    }
    if (copied > 0) {
      // Room is left: more records that are already here, without waiting for the network.
      if (m_peerClosed || m_received.WholeRecordSize() == 0) return static_cast<int>(copied);
      int failure = 0;
      if (DecryptRecord(failure) < 0) {
        m_pendingError = failure;  // what was handed out stands; the next call fails
        return static_cast<int>(copied);
      }
      continue;
    }
    // Reported only once nothing has been copied, and it is never cleared here, so every later
    // call fails the same way until Close.
    if (m_pendingError != 0) {
      error = m_pendingError;
      return -1;
    }
    // After close_notify or a TCP close, nothing more is received.
    if (m_peerClosed) return 0;
    const int filled = Fill(error);
    // A record was taken: the loop serves its plaintext, or moves on to the next record when it
    // carried none.
    if (filled <= 0) return filled;
  }
}

// Tested from the newest version, on the bits the handshake stored; any other value is shown as
// its number.
std::wstring CTlsChannel::ProtocolText() const {
  if (!m_context) return L"no TLS";
  if (m_context->protocol & SP_PROT_TLS1_3_CLIENT) return L"TLS 1.3";
  if (m_context->protocol & SP_PROT_TLS1_2_CLIENT) return L"TLS 1.2";
  return L"protocol " + std::to_wstring(m_context->protocol);
}

}  // namespace trellan
