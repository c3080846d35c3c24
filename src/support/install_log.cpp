#include "support/install_log.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <optional>

#include "support/package_signature.h"
#include "support/system_library.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

constexpr size_t kLongestKey = 64;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// What CLog puts around each message: "YYYY-MM-DD hh:mm:ss.mmm +hh:mm\t" and CR LF.
constexpr uint64_t kLineFrameBytes = 10 + 1 + 12 + 1 + 6 + 1 + 2;

bool IsFileNameCharacter(wchar_t c) { return c >= 0x20 && !std::wcschr(L"\\/:*?\"<>|", c); }

std::wstring SafeKey(const std::wstring& gameId, const std::wstring& toolId) {
  std::wstring key = gameId + L"_" + toolId;
  if (key.size() > kLongestKey) key.resize(kLongestKey);
  std::replace_if(key.begin(), key.end(), [](wchar_t c) { return !IsFileNameCharacter(c); }, L'_');
  return key;
}

std::wstring TempFolder() {
  wchar_t buffer[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  return length == 0 || length > MAX_PATH ? std::wstring() : std::wstring(buffer, length);
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// Creates the file with its byte-order mark unless it has content already;
// the file's size afterwards, or false when it cannot be opened.
bool PrepareFile(const std::wstring& path, uint64_t& size) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file.get(), &length)) return false;
  size = static_cast<uint64_t>(length.QuadPart);
  if (size != 0) return true;
  DWORD written = 0;
  if (!::WriteFile(file.get(), kUtf8ByteOrderMark, 3, &written, nullptr) || written != 3) return false;
  size = 3;
  return true;
}

}  // namespace

std::wstring InstallLogFileName(const std::wstring& gameId, const std::wstring& toolId) {
  return L"TrellanSetup-" + SafeKey(gameId, toolId) + L".log";
}

std::wstring PreviousInstallLogFileName(const std::wstring& gameId, const std::wstring& toolId) {
  return L"TrellanSetup-" + SafeKey(gameId, toolId) + L".old.log";
}

std::wstring SystemMessageText(DWORD code, HMODULE module) {
  const DWORD source = module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
  // English for support to read, else whatever language the system has.
  for (const DWORD language : {DWORD{MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)}, DWORD{0}}) {
    wchar_t* buffer = nullptr;
    const DWORD length =
        ::FormatMessageW(source | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS, module, code,
                         language, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) continue;
    std::wstring text(buffer, length);
    (void)::LocalFree(buffer);  // returns the buffer on failure; nothing else to do
    // One line: breaks and runs of blanks become one blank, none at the ends.
    std::wstring line;
    for (const wchar_t c : text) {
      const bool blank = c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
      if (!blank)
        line += c;
      else if (!line.empty() && line.back() != L' ')
        line += L' ';
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    if (!line.empty()) return line;
  }
  return {};
}

namespace {

// The system text in parentheses after a number, or nothing when there is none.
std::wstring WithMessage(std::wstring number, const std::wstring& message) {
  return message.empty() ? number : number + L" (" + message + L")";
}

// wininet's own numbers (INTERNET_ERROR_BASE + 1 ...), whose texts only its
// message table holds.
bool IsWininetError(DWORD error) { return error >= 12001 && error <= 12192; }

// urlmon's INET_E_* results (0x800C0002 ...), whose texts only its message table holds.
bool IsUrlmonResult(HRESULT result) { return (static_cast<DWORD>(result) & 0xFFFFFF00u) == 0x800C0000u; }

// The message of `code` from the module's table, else from the system's.
std::wstring ModuleOrSystemMessage(DWORD code, const wchar_t* dllName) {
  if (const HMODULE module = SystemLibrary(dllName)) {
    std::wstring text = SystemMessageText(code, module);
    if (!text.empty()) return text;
  }
  return SystemMessageText(code, nullptr);
}

}  // namespace

std::wstring Win32ErrorText(DWORD error) {
  // Winsock's numbers (10004 ...) are in the system's table.
  const std::wstring message =
      IsWininetError(error) ? ModuleOrSystemMessage(error, L"wininet.dll") : SystemMessageText(error, nullptr);
  return WithMessage(L"Win32 error " + std::to_wstring(error), message);
}

std::wstring HresultText(HRESULT result) {
  wchar_t number[32] = {};
  (void)std::swprintf(number, 32, L"HRESULT 0x%08lX", static_cast<unsigned long>(result));  // fits
  const DWORD code = static_cast<DWORD>(result);
  std::wstring message;
  if (IsUrlmonResult(result))
    message = ModuleOrSystemMessage(code, L"urlmon.dll");
  else if (HRESULT_FACILITY(result) == FACILITY_WIN32 && IsWininetError(HRESULT_CODE(result)))
    message = ModuleOrSystemMessage(HRESULT_CODE(result), L"wininet.dll");
  else
    message = SystemMessageText(code, nullptr);
  // A Win32 error wrapped as an HRESULT has its text under the plain number too.
  if (message.empty() && HRESULT_FACILITY(result) == FACILITY_WIN32)
    message = SystemMessageText(HRESULT_CODE(result), nullptr);
  return WithMessage(number, message);
}

std::wstring FileSizeAndSha256Text(const std::wstring& path) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return L"size and SHA-256 unknown, " + Win32ErrorText(::GetLastError());
  return FileSizeAndSha256Text(file.get());
}

std::wstring FileSizeAndSha256Text(HANDLE file) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return L"size and SHA-256 unknown, " + Win32ErrorText(::GetLastError());
  const std::wstring bytes = std::to_wstring(size.QuadPart) + L" bytes";
  const std::optional<Sha256Digest> digest = Sha256OfFile(file);
  if (!digest) return bytes + L", SHA-256 unknown";
  return bytes + L", SHA-256 " + Sha256Hex(*digest);
}

void LogSignatureCheck(const std::wstring& file, bool valid, const std::wstring& detail) {
  if (valid)
    InstallLog().Line(L"Signature %s: valid", file.c_str());
  else
    InstallLog().Line(L"Signature %s: not valid, %s", file.c_str(), detail.c_str());
}

CInstallLog& CInstallLog::Instance() {
  static CInstallLog* const log = new CInstallLog;  // see the header: deliberately never destroyed
  return *log;
}

CInstallLog::CInstallLog() {
  m_log.m_bIsoTime = true;
  m_log.m_bFlush = true;
  // A later copy of the same product writes its handover line while the
  // running copy has the log open.
  m_log.m_bSharedAppend = true;
}

void CInstallLog::SetFolder(const std::wstring& folder) {
  std::lock_guard guard(m_lock);
  m_folder = folder;
}

bool CInstallLog::Open(const std::wstring& gameId, const std::wstring& toolId) {
  try {
    std::lock_guard guard(m_lock);
    m_log.Close();
    m_log.m_bEnabled = FALSE;
    std::wstring folder = m_folder.empty() ? TempFolder() : m_folder;
    m_path.clear();
    if (folder.empty()) return false;
    if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    m_path = folder + InstallLogFileName(gameId, toolId);
    m_previousPath = folder + PreviousInstallLogFileName(gameId, toolId);
    if (FileSize(m_path) > kInstallLogLimitBytes) Rotate();
    if (!OpenFile()) return false;
    m_openedTick = ::GetTickCount64();
    return true;
  } catch (...) {
    return false;  // out of memory: no log
  }
}

bool CInstallLog::OpenFile() {
  if (!PrepareFile(m_path, m_size) || !m_log.Open(m_path, kCodePageUtf8)) {
    m_path.clear();
    return false;
  }
  m_log.m_bEnabled = TRUE;
  return true;
}

void CInstallLog::Rotate() {
  m_log.Close();
  m_log.m_bEnabled = FALSE;
  // When the old file cannot make way, the log goes on in the same file.
  (void)::MoveFileExW(m_path.c_str(), m_previousPath.c_str(), MOVEFILE_REPLACE_EXISTING);
  m_size = 0;
}

void CInstallLog::Close() {
  std::lock_guard guard(m_lock);
  m_log.Close();
  m_log.m_bEnabled = FALSE;
  m_path.clear();
}

bool CInstallLog::IsOpen() const {
  std::lock_guard guard(m_lock);
  return !m_path.empty();
}

std::wstring CInstallLog::Path() const {
  std::lock_guard guard(m_lock);
  return m_path;
}

double CInstallLog::SecondsSinceOpen() const {
  std::lock_guard guard(m_lock);
  return static_cast<double>(::GetTickCount64() - m_openedTick) / 1000.0;
}

void CInstallLog::Line(const wchar_t* format, ...) noexcept {
  if (format == nullptr) return;
  try {
    std::lock_guard guard(m_lock);
    if (m_path.empty()) return;
    va_list arguments;
    va_start(arguments, format);
    std::wstring message = FormatLogMessage(format, arguments);
    va_end(arguments);
    std::replace_if(message.begin(), message.end(), [](wchar_t c) { return c == L'\r' || c == L'\n'; }, L' ');

    if (m_size > kInstallLogLimitBytes) {
      Rotate();
      if (!OpenFile()) return;
    }
    (void)m_log.Write(L"%s", message.c_str());  // silent by design: a failed write changes nothing
    m_size += kLineFrameBytes + WideToCodePage(message, kCodePageUtf8).size();
  } catch (...) {
    // Out of memory while formatting: the line is lost, the install goes on.
  }
}

}  // namespace trellan
