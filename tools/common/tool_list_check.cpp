/*
 * Reads a tool list with the installer's own reader and sorts its lines. Comments and blanks pass
 * silently. Short lines and records whose ids are not decimal become findings prefixed "name:line:
 * ". Every other record adds its key in file order. An unopenable file returns with only readable
 * false. The summary is built last from the kept keys.
 */
#include "tool_list_check.h"

#include "app/stamp.h"
#include "app/tool_list_records.h"
#include "support/text_codec.h"

namespace trellan::tools {

ToolListCheck CheckToolList(const std::wstring& path, const std::wstring& shownName) {
  const std::wstring name = shownName.empty() ? path : shownName;
  // The installer reads the list in the system's ANSI code page unless it has a byte-order mark.
  const ToolListFile file = ReadToolListFile(path, AnsiCodePage());
  ToolListCheck check;
  check.readable = file.opened;
  if (!file.opened) return check;
  check.encoded = file.encoded;

  for (const ToolListLine& line : file.lines) {
    const std::wstring where = name + L":" + std::to_wstring(line.number) + L": ";
    switch (line.kind) {
      case ToolListLine::Kind::kComment:
      case ToolListLine::Kind::kBlank:
        break;
      case ToolListLine::Kind::kTooFewFields:
        check.findings.push_back(where + L"skipped by the installer: " + std::to_wstring(line.fieldCount) + L" field" +
                                 (line.fieldCount == 1 ? L"" : L"s") + L" separated by \"|\", a record needs at least " +
                                 std::to_wstring(kToolListRecordFields) + L": \"" + line.text + L"\"");
        break;
      case ToolListLine::Kind::kRecord:
        if (!IsDecimalId(line.gameId) || !IsDecimalId(line.toolId)) {
          check.findings.push_back(where + L"key " + line.Key() +
                                   L" never names a product: game id and tool id (fields 1 and 2) are decimal "
                                   L"numbers in every stamp");
        } else {
          check.keys.push_back(line.Key());
        }
        break;
    }
  }
  // For a plain file shown as LIST with keys 7_1 and 12_3, the summary is "LIST (plain): 2 local
  // tools: 7_1, 12_3"; with no keys it ends at "0 local tools".
  check.summary = name + (check.encoded ? L" (encoded): " : L" (plain): ") + std::to_wstring(check.keys.size()) +
                  L" local tool" + (check.keys.size() == 1 ? L"" : L"s");
  for (size_t i = 0; i < check.keys.size(); ++i) check.summary += (i == 0 ? L": " : L", ") + check.keys[i];
  return check;
}

}  // namespace trellan::tools
