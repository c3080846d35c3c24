#include "app/stamp.h"

#include <vector>

#include "app/split_str.h"

namespace trellan {

bool ParseStamp(const std::wstring& stamp, StampFields& out) {
  std::vector<std::wstring> fields;
  CSplitStr splitter;
  splitter.Split(stamp, L"_", fields);
  if (fields.size() < kStampMinFields) return false;

  out.gameId = fields[0];
  out.toolId = fields[1];
  out.toolName = fields[3];  // field 2, the game's name, is not used
  out.toolExeName.clear();
  // The executable's own name may contain "_": fields 4 and after are joined
  // again. Stamps of nine fields or more carry no usable name.
  if (fields.size() <= 8) {
    for (size_t i = 4; i < fields.size(); ++i) out.toolExeName += (i > 4 ? L"_" : L"") + fields[i];
  }
  return true;
}

}  // namespace trellan
