/*
 * Keeps the user settings in an in-memory map. Instance builds one store per process and loads the
 * file once; Merge updates the map and rewrites the whole file. The file path is taken from the
 * install context each time it is used.
 */
#include "wizard/user_cfg.h"

#include <windows.h>

#include "support/config_file_reader.h"
#include "support/text_codec.h"
#include "support/unique_handle.h"

namespace trellan {

CUserCfg& CUserCfg::Instance() {
  // Only the user-interface thread calls this, so a function-local static is
  // enough; it is made at the first Finish and lives to process exit.
  static CUserCfg store = [] {
    CUserCfg loaded(CInstallContext::Instance());
    loaded.Load();
    return loaded;
  }();
  return store;
}

std::wstring CUserCfg::FilePath() const { return m_context.GetProductFolder() + kUserCfgFileName; }

std::wstring CUserCfg::Get(const std::wstring& key) const {
  const auto found = m_entries.find(key);
  return found == m_entries.end() ? std::wstring() : found->second;
}

void CUserCfg::Merge(const std::map<std::wstring, std::wstring>& entries) {
  // Keys not in `entries` keep their values, and the file is rewritten even when nothing changed.
  for (const auto& [key, value] : entries) m_entries[key] = value;
  Save();
}

void CUserCfg::Load() {
  CConfigFileReader reader;
  reader.Open(AnsiCodePage(), FilePath());
  // Adds '#' to the reader's comment characters, without repeating it when it is already there.
  if (reader.m_commentChars.find(L'#') == std::wstring::npos) reader.m_commentChars += L'#';
  std::wstring line;
  while (reader.ReadLine(line)) {
    if (line.empty()) continue;  // comment lines arrive empty
    const size_t equals = line.find(L'=');
    if (equals == std::wstring::npos) continue;
    // Assignment rather than insert, so a key that appears again takes its later value.
    m_entries[line.substr(0, equals)] = line.substr(equals + 1);
  }
  reader.Close();
}

void CUserCfg::Save() const {
  // CREATE_ALWAYS truncates an existing file, so the map's entries replace everything the file
  // held before.
  UniqueFile file(::CreateFileW(FilePath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  std::wstring text;
  for (const auto& [key, value] : m_entries) text += key + L"=" + value + L"\r\n";
  const std::string bytes = WideToCodePage(text, AnsiCodePage());
  DWORD written = 0;
  (void)::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);  // no one to tell
}

}  // namespace trellan
