#include "support/install_log.h"

#include <algorithm>
#include <cstdarg>
#include <cwchar>

#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {
namespace {

constexpr size_t kLongestKey = 64;
constexpr char kUtf8ByteOrderMark[] = "\xEF\xBB\xBF";
// What CLog puts around each message: "hh:mm:ss.mmm MM/DD/YY\t" and CR LF.
constexpr uint64_t kLineFrameBytes = 12 + 1 + 8 + 1 + 2;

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
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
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

std::wstring Win32ErrorText(DWORD error) { return L"Win32 error " + std::to_wstring(error); }

std::wstring HresultText(HRESULT result) {
  wchar_t text[32] = {};
  (void)std::swprintf(text, 32, L"HRESULT 0x%08lX", static_cast<unsigned long>(result));  // fits
  return text;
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
  m_log.m_bTimeStamp = true;
  m_log.m_bDate = true;
  m_log.m_bFlush = true;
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
