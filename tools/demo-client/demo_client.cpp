// Stands in for Vornecast.exe (and Uninstall.exe) where the real client is
// not wanted: appends one line to "launches.txt" beside itself and exits.
// The line is the program's file name, its arguments and its working folder,
// separated by tabs, in UTF-8, ending with CR LF. Shows no window.
#include <windows.h>

#include <string>

#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace {

constexpr wchar_t kRecordName[] = L"launches.txt";

std::wstring OwnPath() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring WorkingFolder() {
  std::wstring folder(32768, L'\0');
  folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int) {
  const std::wstring own = OwnPath();
  const size_t slash = own.find_last_of(L'\\');
  const std::wstring folder = own.substr(0, slash + 1);
  const std::wstring name = own.substr(slash + 1);
  const std::wstring record = name + L"\t" + (arguments ? arguments : L"") + L"\t" + WorkingFolder() + L"\r\n";
  const std::string line = trellan::WideToCodePage(record, CP_UTF8);

  // Launches may overlap: append with one write, waiting briefly while another holds the file.
  for (int attempt = 0; attempt < 50; ++attempt) {
    trellan::UniqueFile record(::CreateFileW((folder + kRecordName).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (record) {
      DWORD written = 0;
      return ::WriteFile(record.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ? 0 : 1;
    }
    ::Sleep(20);
  }
  return 1;
}
