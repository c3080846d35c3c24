// trellan-config: produces the encoded form of a configuration file (for
// example LocalToolList.dat), turns an encoded file back into plain text, and
// checks a tool list by the installer's own rules.
//
//   trellan-config encode <plain file> <encoded file> [--force]
//   trellan-config decode <encoded file> <plain file>
//   trellan-config check <tool list>
//
// The plain file's byte-order mark, if any, is kept in front of the encoded
// file, so the installer reads the decoded lines in the same encoding.
// Exit codes (ConfigExit): 0 done, 1 usage, 2 a file could not be read or
// written, 3 the input of decode is not an encoded file, 4 the input of
// encode is encoded already, 5 input and output are the same file, 6 the
// tool list has records the installer skips.
#include <windows.h>

#include <string>
#include <vector>

#include "support/config_codec.h"
#include "tool_files.h"
#include "tool_list_check.h"
#include "tool_output.h"

namespace {

using trellan::tools::PrintError;
using trellan::tools::PrintOut;

enum ConfigExit : int {
  kDone = 0,
  kUsage = 1,
  kFileFailed = 2,
  kNotEncoded = 3,
  kAlreadyEncoded = 4,
  kSameFile = 5,
  kListFindings = 6,
};

int Usage(const std::wstring& problem) {
  PrintError(L"trellan-config: " + problem + L"\n"
             L"usage: trellan-config encode <plain file> <encoded file> [--force]\n"
             L"       trellan-config decode <encoded file> <plain file>\n"
             L"       trellan-config check <tool list>\n"
             L"  --force  encode a file that is encoded already (it is then encoded twice)\n");
  return kUsage;
}

int Transform(const std::wstring& command, const std::wstring& in, const std::wstring& out, bool force) {
  if (trellan::tools::SameFile(in, out)) {
    PrintError(L"trellan-config: " + in + L" and " + out + L" are the same file; the input is never overwritten\n");
    return kSameFile;
  }
  std::string input;
  if (!trellan::tools::ReadWholeFile(in, input)) {
    PrintError(L"trellan-config: cannot read " + in + L"\n");
    return kFileFailed;
  }
  std::string output;
  if (command == L"encode") {
    std::string decoded;
    if (!force && trellan::DecodeConfigFile(input, decoded)) {
      PrintError(L"trellan-config: " + in + L" is encoded already (its first line is the marker \"" +
                 trellan::kConfigMarkerLine + L"\"); nothing written. Use --force to encode it again\n");
      return kAlreadyEncoded;
    }
    output = trellan::EncodeConfigFile(input);
  } else if (!trellan::DecodeConfigFile(input, output)) {
    PrintError(L"trellan-config: " + in + L" is not an encoded configuration file (its first line is not the "
               L"marker \"" + trellan::kConfigMarkerLine + L"\")\n");
    return kNotEncoded;
  }
  if (!trellan::tools::WriteWholeFile(out, output)) {
    PrintError(L"trellan-config: cannot write " + out + L"\n");
    return kFileFailed;
  }
  PrintOut(L"trellan-config: " + std::wstring(command == L"encode" ? L"encoded " : L"decoded ") + in + L" into " +
           out + L"\n");
  return kDone;
}

int Check(const std::wstring& list) {
  const trellan::tools::ToolListCheck check = trellan::tools::CheckToolList(list);
  if (!check.readable) {
    PrintError(L"trellan-config: cannot read " + list + L"\n");
    return kFileFailed;
  }
  PrintOut(check.summary + L"\n");
  for (const std::wstring& finding : check.findings) PrintOut(finding + L"\n");
  return check.findings.empty() ? kDone : kListFindings;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> positional;
  bool force = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--force") {
      force = true;
    } else if (argument.size() > 1 && argument.front() == L'-') {
      return Usage(L"unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) return Usage(L"no command given");
  const std::wstring& command = positional.front();
  if (command == L"check") {
    if (positional.size() != 2) return Usage(L"check takes one file: the tool list");
    if (force) return Usage(L"--force belongs to encode");
    return Check(positional[1]);
  }
  if (command != L"encode" && command != L"decode") return Usage(L"unknown command " + command);
  if (positional.size() != 3) return Usage(command + L" takes two files: the input and the output");
  if (force && command != L"encode") return Usage(L"--force belongs to encode");
  return Transform(command, positional[1], positional[2], force);
}
