#pragma once
// The lines of the local tool list as the installer reads them, shared with
// the publishers' tools so that they judge a list by the installer's own rules.
//
// A record is one line of at least six fields separated by "|"; its key is
// field 0 + "_" + field 1 (game id, tool id), which names the product whose
// tool package installs as a stand-alone tool. A line starting with "#" is a
// comment, a line without any field (empty, or blanks only) is nothing, and
// any other line is skipped. The file may be plain or in the encoded form
// (support/config_codec.h), in the code page of its byte-order mark or else
// the one given.
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace trellan {

inline constexpr size_t kToolListRecordFields = 6;

struct ToolListLine {
  enum class Kind {
    kRecord,        // read: `key` names a local tool
    kComment,       // starts with "#"
    kBlank,         // no field at all
    kTooFewFields,  // skipped by the installer: fewer than six fields
  };
  size_t number = 0;  // from 1; in an encoded file, the line of the decoded text
  Kind kind = Kind::kBlank;
  std::wstring text;
  size_t fieldCount = 0;
  std::wstring gameId;  // fields 0 and 1 of a record
  std::wstring toolId;
  std::wstring Key() const { return gameId + L"_" + toolId; }
};

struct ToolListFile {
  bool opened = false;   // false: the file could not be opened (it reads as a list without lines)
  bool encoded = false;  // the file is in the encoded form
  std::vector<ToolListLine> lines;
};

// Reads every line of the list at `path`.
ToolListFile ReadToolListFile(const std::wstring& path, unsigned defaultCodePage);
// Reads every line through `held`, an open handle of the list (from its
// first byte, whatever the handle's position): the bytes read are the bytes
// that were checked through it.
ToolListFile ReadToolListFile(HANDLE held, unsigned defaultCodePage);

// Sorts one line by the installer's rules.
ToolListLine ClassifyToolListLine(const std::wstring& line);

}  // namespace trellan
