/*
 * Reads and checks the product stamp. ParseStamp and FindStampProblem both split it at "_" with
 * CSplitStr, which trims spaces at both ends and adds no field for one trailing "_".
 * FindStampProblem checks the fields in a fixed order and reports the first that fails, reading
 * the executable name through ParseStamp.
 */
#include "app/stamp.h"

#include <vector>

#include "app/split_str.h"

namespace trellan {

bool ParseStamp(const std::wstring& stamp, StampFields& out) {
  std::vector<std::wstring> fields;
  CSplitStr splitter;
  splitter.Split(stamp, L"_", fields);
  // `out` is left untouched on failure.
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

bool IsUnstampedComments(const std::wstring& comments) {
  // An empty string counts as unstamped.
  return comments.find_first_not_of(L" \t") == std::wstring::npos;
}

bool IsDecimalId(std::wstring_view text) {
  // Signs and spaces are refused, so "+1" and " 1" are not ids.
  return !text.empty() && text.find_first_not_of(L"0123456789") == std::wstring_view::npos;
}

namespace {

bool IsBlank(const std::wstring& text) { return text.find_first_not_of(L" \t") == std::wstring::npos; }

bool IsPlainFileName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  // A trailing blank or dot is refused; Windows drops these from file names.
  if (name.back() == L' ' || name.back() == L'.') return false;
  for (wchar_t c : name) {
    // Control characters and the characters reserved in Windows paths are refused.
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  }
  return true;
}

}  // namespace

std::optional<StampProblem> FindStampProblem(const std::wstring& stamp) {
  std::vector<std::wstring> fields;
  CSplitStr splitter;
  splitter.Split(stamp, L"_", fields);
  // "1_2_G" is reported as having 3 fields.
  if (fields.size() < kStampMinFields)
    return StampProblem{L"stamp", L"needs five fields separated by \"_\" (game id, tool id, game name, tool name, "
                                  L"tool executable); it has " + std::to_wstring(fields.size())};
  if (!IsDecimalId(fields[0])) return StampProblem{L"game id", L"must be a decimal number, not \"" + fields[0] + L"\""};
  if (!IsDecimalId(fields[1])) return StampProblem{L"tool id", L"must be a decimal number, not \"" + fields[1] + L"\""};
  // Blanks alone count as empty.
  if (IsBlank(fields[2])) return StampProblem{L"game name", L"must not be empty"};
  if (IsBlank(fields[3])) return StampProblem{L"tool name", L"must not be empty"};
  StampFields parsed;
  // Nine fields or more leave toolExeName empty, so this is reported as an unread name rather than
  // as a name that is not plain.
  if (!ParseStamp(stamp, parsed) || fields.size() > 8)
    return StampProblem{L"tool executable",
                        L"is not read by the installer: it may hold at most three \"_\" (a stamp of nine fields or "
                        L"more carries none)"};
  // "1_2_G_T__" has an empty fifth field, so its empty name fails here.
  if (!IsPlainFileName(parsed.toolExeName))
    return StampProblem{L"tool executable", L"must be a plain file name (no folder, none of \\ / : * ? \" < > |, "
                                            L"not ending with a blank or a dot), not \"" + parsed.toolExeName + L"\""};
  return std::nullopt;
}

}  // namespace trellan
