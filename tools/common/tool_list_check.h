#pragma once
// A local tool list judged by the installer's own reading of it
// (app/tool_list_records.h): which keys it names, and one finding for each
// line the installer skips or that can never name a product.
#include <string>
#include <vector>

namespace trellan::tools {

struct ToolListCheck {
  bool readable = false;           // false: the file could not be opened; nothing else is filled
  bool encoded = false;
  std::vector<std::wstring> keys;  // the local tools' product keys, in file order
  std::wstring summary;            // "LIST (plain): 2 records: 7_1, 12_3"
  // "LIST:3: skipped by the installer: 3 fields, a record needs at least 6: ..."
  std::vector<std::wstring> findings;
};

// `shownName` is how the file is named in the texts (its path when empty).
ToolListCheck CheckToolList(const std::wstring& path, const std::wstring& shownName = {});

}  // namespace trellan::tools
