#include "app/local_tool_list.h"

// Placeholder until the tool list reader lands: no list, every product is a plug-in.
namespace trellan {

std::vector<std::wstring> FetchLocalToolList() { return {}; }

bool DownloadUrlToFile(const std::wstring&, const std::wstring&) { return false; }

}  // namespace trellan
