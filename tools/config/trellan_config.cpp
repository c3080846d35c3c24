// trellan-config: produces the encoded form of a configuration file (for
// example LocalToolList.dat) and turns an encoded file back into plain text.
//
//   trellan-config encode <plain file> <encoded file>
//   trellan-config decode <encoded file> <plain file>
//
// The plain file's byte-order mark, if any, is kept in front of the encoded
// file, so the installer reads the decoded lines in the same encoding.
// Exit codes: 0 done, 1 usage, 2 a file could not be read or written,
// 3 the input of decode is not an encoded file.
#include <windows.h>

#include <cstdio>
#include <string>

#include "support/config_codec.h"
#include "support/unique_handle.h"

namespace {

bool ReadWholeFile(const wchar_t* path, std::string& bytes) {
  trellan::UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  bytes.clear();
  char block[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), block, sizeof(block), &got, nullptr)) return false;
    if (got == 0) return true;
    bytes.append(block, got);
  }
}

bool WriteWholeFile(const wchar_t* path, const std::string& bytes) {
  trellan::UniqueFile file(
      ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  file.reset();
  if (!ok) ::DeleteFileW(path);  // never leave half a file behind
  return ok;
}

int Usage() {
  std::fwprintf(stderr,
                L"usage: trellan-config encode <plain file> <encoded file>\n"
                L"       trellan-config decode <encoded file> <plain file>\n");
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return Usage();
  const std::wstring command = argv[1];
  if (command != L"encode" && command != L"decode") return Usage();

  std::string input;
  if (!ReadWholeFile(argv[2], input)) {
    std::fwprintf(stderr, L"trellan-config: cannot read %ls\n", argv[2]);
    return 2;
  }
  std::string output;
  if (command == L"encode") {
    output = trellan::EncodeConfigFile(input);
  } else if (!trellan::DecodeConfigFile(input, output)) {
    std::fwprintf(stderr, L"trellan-config: %ls is not an encoded configuration file\n", argv[2]);
    return 3;
  }
  if (!WriteWholeFile(argv[3], output)) {
    std::fwprintf(stderr, L"trellan-config: cannot write %ls\n", argv[3]);
    return 2;
  }
  return 0;
}
