#pragma once
// The user settings store: key=value pairs kept in "usercfg.dat" in the
// product folder. Read in any form the configuration reader accepts (ANSI,
// byte-order marks, the encoded form); always written back as plain ANSI
// lines in key order. User-interface thread only; no lock.
#include <map>
#include <string>

#include "app/install_context.h"

namespace trellan {

inline constexpr wchar_t kUserCfgFileName[] = L"usercfg.dat";
inline constexpr wchar_t kUserCfgAutorunKey[] = L"Autorun";

class CUserCfg {
 public:
  // The process-wide store, created and loaded from the install context's
  // product folder on the first call; kept until the process ends.
  static CUserCfg& Instance();

  // An empty store for the product folder of `context` (read at each Load
  // and Save). `context` must outlive the store.
  explicit CUserCfg(const CInstallContext& context) : m_context(context) {}

  // The value under `key`, or the empty text when there is none.
  std::wstring Get(const std::wstring& key) const;

  // Stores every entry (an existing key takes the new value), then Save.
  void Merge(const std::map<std::wstring, std::wstring>& entries);

  // Adds the file's entries to the store. "#" starts a comment line; a line
  // without "=" is skipped; a line splits at its first "=" with nothing
  // trimmed (an empty key is allowed); a later line wins over an earlier one.
  // A missing file adds nothing.
  void Load();

  // Rewrites the file with every entry as key "=" value CR LF, in key order,
  // in the ANSI code page, without a byte-order mark. A file that cannot be
  // created or written is left as it is; nothing is reported.
  void Save() const;

  // productFolder + "usercfg.dat".
  std::wstring FilePath() const;

 private:
  const CInstallContext& m_context;
  // Ordered by UTF-16 code units, case-sensitive.
  std::map<std::wstring, std::wstring> m_entries;
};

}  // namespace trellan
