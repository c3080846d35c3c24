#include "app/tool_list_records.h"

#include <windows.h>

#include "app/split_str.h"
#include "support/config_file_reader.h"
#include "support/unique_handle.h"

namespace trellan {

ToolListLine ClassifyToolListLine(const std::wstring& line) {
  ToolListLine result;
  result.text = line;
  // The comment mark counts only as the very first character, before the
  // splitter drops the blanks around the line.
  if (!line.empty() && line.front() == L'#') {
    result.kind = ToolListLine::Kind::kComment;
    return result;
  }
  std::vector<std::wstring> fields;
  CSplitStr splitter;
  splitter.Split(line, L"|", fields);
  result.fieldCount = fields.size();
  if (fields.empty()) {
    result.kind = ToolListLine::Kind::kBlank;
  } else if (fields.size() < kToolListRecordFields) {
    result.kind = ToolListLine::Kind::kTooFewFields;
  } else {
    result.kind = ToolListLine::Kind::kRecord;
    result.gameId = fields[0];
    result.toolId = fields[1];
  }
  return result;
}

namespace {

ToolListFile ReadLines(CConfigFileReader& reader) {
  ToolListFile file;
  std::wstring line;
  size_t number = 0;
  bool first = true;
  while (reader.ReadLine(line)) {
    // The marker line of the encoded form reads as an empty first line; the
    // decoded lines are numbered from 1 after it.
    const bool marker = first && reader.IsEncoded();
    first = false;
    if (marker) continue;
    ToolListLine classified = ClassifyToolListLine(line);
    classified.number = ++number;
    file.lines.push_back(std::move(classified));
  }
  file.encoded = reader.IsEncoded();
  reader.Close();
  return file;
}

}  // namespace

ToolListFile ReadToolListFile(const std::wstring& path, unsigned defaultCodePage) {
  bool opened = false;
  {
    // The reader treats a file it cannot open as an empty one; the tools want to tell.
    UniqueFile probe(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    opened = static_cast<bool>(probe);
  }
  CConfigFileReader reader;
  reader.Open(defaultCodePage, path);
  ToolListFile file = ReadLines(reader);
  file.opened = opened;
  return file;
}

ToolListFile ReadToolListFile(HANDLE held, unsigned defaultCodePage) {
  CConfigFileReader reader;
  reader.Open(defaultCodePage, held);
  ToolListFile file = ReadLines(reader);
  file.opened = true;
  return file;
}

}  // namespace trellan
