// trellan-stamp INSTALLER OUTPUT STAMP [--server URL] [--package-key PEM] [--force]
// Makes a product's copy of the installer. See stamp_copy.h.
#include <windows.h>

#include <cstdio>
#include <string>

#include "stamp_copy.h"

namespace {

int Usage() {
  std::fwprintf(stderr,
                L"usage: trellan-stamp INSTALLER OUTPUT STAMP [--server URL] [--package-key PEM] [--force]\n"
                L"  STAMP   game id_tool id_game name_tool name_tool executable\n"
                L"  --server URL  replace the copy's distribution server (http://host[:port])\n"
                L"  --package-key PEM  the publisher's public key (ECDSA P-256, PEM) that the copy\n"
                L"                checks downloaded files with\n"
                L"  --force       write a stamp with fewer than five fields anyway\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  trellan::stamp::StampRequest request;
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--force") {
      request.force = true;
    } else if (argument == L"--server") {
      if (++i >= argc) return Usage();
      request.serverUrl = argv[i];
    } else if (argument == L"--package-key") {
      if (++i >= argc) return Usage();
      request.packageKeyFile = argv[i];
    } else if (positional == 0) {
      request.input = argument, ++positional;
    } else if (positional == 1) {
      request.output = argument, ++positional;
    } else if (positional == 2) {
      request.stamp = argument, ++positional;
    } else {
      return Usage();
    }
  }
  if (positional != 3) return Usage();

  const trellan::stamp::StampResult result = trellan::stamp::StampCopy(request);
  if (!result.ok) {
    std::fwprintf(stderr, L"trellan-stamp: %ls\n", result.message.c_str());
    return 1;
  }
  return 0;
}
