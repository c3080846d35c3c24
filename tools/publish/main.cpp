// trellan-publish check DIR [--key public.pem]
// Checks a distribution folder before upload. See distribution_check.h.
// Exit codes: 0 nothing found, 1 findings (one line each), 2 usage, 3 DIR is
// no folder or the key file cannot be used.
#include <windows.h>

#include <string>
#include <vector>

#include "distribution_check.h"
#include "support/package_signature.h"
#include "tool_files.h"
#include "tool_output.h"

namespace {

using trellan::tools::PrintError;
using trellan::tools::PrintOut;

// The values are the process exit codes documented at the top.
enum PublishExit : int { kClean = 0, kFindings = 1, kUsage = 2, kCannotCheck = 3 };

int Usage(const std::wstring& problem) {
  PrintError(L"trellan-publish: " + problem + L"\n"
             L"usage: trellan-publish check DIR [--key public.pem]\n"
             L"  DIR   the distribution as the server serves it (DIR\\box\\BoxConfig\\LocalToolList.dat,\n"
             L"        DIR\\box\\AllTrellan.zip, DIR\\box\\ToolList\\GAME_TOOL.zip)\n"
             L"  --key the publisher's public key (or two, one after the other): box/BoxConfig/Release.txt must\n"
             L"        verify with it (Release.txt.sig) and list every served file with its size and SHA-256\n");
  // Every command-line mistake returns this after printing the problem and the usage text to the
  // error stream.
  return kUsage;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> positional;
  std::wstring keyFile;
  // Options may come before or after the positional arguments; a lone "-" counts as a positional
  // one, because of the size check.
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--key") {
      if (++i >= argc) return Usage(L"--key needs a file");
      // A repeated --key replaces the earlier file; the file itself may hold two keys, as the
      // usage text says.
      keyFile = argv[i];
    } else if (argument.size() > 1 && argument.front() == L'-') {
      return Usage(L"unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }
  if (positional.empty()) return Usage(L"no command given");
  if (positional.front() != L"check") return Usage(L"unknown command " + positional.front());
  // Exactly "check DIR": a missing folder or an extra argument is a usage error.
  if (positional.size() != 2) return Usage(L"check takes one folder");
  const std::wstring& folder = positional[1];

  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  // Fails for a path that does not exist as well as for a plain file.
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    PrintError(L"trellan-publish: " + folder + L" is no folder\n");
    return kCannotCheck;
  }
  std::string key;
  if (!keyFile.empty()) {
    // Key files larger than 64 KiB are refused, like unreadable ones.
    if (!trellan::tools::ReadWholeFile(keyFile, key, 64 * 1024)) {
      PrintError(L"trellan-publish: cannot read the key file " + keyFile + L"\n");
      return kCannotCheck;
    }
    if (!trellan::IsUsablePackageKey(key)) {
      PrintError(L"trellan-publish: " + keyFile + L" is no ECDSA P-256 public key in PEM form, as "
                 L"\"openssl ec -in private.pem -pubout -out public.pem\" writes it\n");
      return kCannotCheck;
    }
  }

  const trellan::publish::DistributionReport report = trellan::publish::CheckDistribution(folder, key);
  // The header names the key by its SHA-256 fingerprint, so the output shows which key the check
  // used.
  std::wstring text = L"trellan-publish: checked " + folder +
                      (key.empty() ? std::wstring(L" (no key: signatures not checked)")
                                   : L" with the key SHA-256 " + trellan::tools::Widen(trellan::PackageKeyFingerprintHex(key))) +
                      L"\n";
  for (const std::wstring& line : report.checked) text += L"  " + line + L"\n";
  for (const std::wstring& finding : report.findings) text += finding + L"\n";
  text += report.findings.empty() ? L"trellan-publish: no findings\n"
                                  : L"trellan-publish: " + std::to_wstring(report.findings.size()) +
                                        (report.findings.size() == 1 ? L" finding\n" : L" findings\n");
  PrintOut(text);
  // Findings alone decide the exit code; summary lines never do.
  return report.findings.empty() ? kClean : kFindings;
}
