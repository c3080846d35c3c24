// trellan-stamp INSTALLER OUTPUT (STAMP | --stamp-file FILE) [--server URL]
//               [--package-key PEM | --no-package-key] [--force]
// trellan-stamp --show COPY
// Makes a product's copy of the installer and says what it wrote, or shows
// what a copy carries. See stamp_copy.h; the exit codes are StampOutcome's.
#include <windows.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "app/server_address.h"
#include "stamp_copy.h"
#include "stamp_source.h"
#include "tool_output.h"

namespace {

using trellan::stamp::StampOutcome;
using trellan::tools::PrintError;
using trellan::tools::PrintOut;

// StampOutcome's numeric values are the process exit codes.
int Exit(StampOutcome outcome) { return static_cast<int>(outcome); }

int Usage(const std::wstring& problem) {
  PrintError(L"trellan-stamp: " + problem + L"\n"
             L"usage: trellan-stamp INSTALLER OUTPUT STAMP [--server URL] [--package-key PEM | --no-package-key] [--force]\n"
             L"       trellan-stamp INSTALLER OUTPUT --stamp-file FILE [options as above]\n"
             L"       trellan-stamp --show COPY\n"
             L"  STAMP  game id_tool id_game name_tool name_tool executable (ids decimal numbers)\n"
             L"  --stamp-file FILE  the stamp as one line of UTF-8 text (safe in any locale)\n"
             L"  --server URL       replace the copy's distribution server (http[s]://host[:port]); given\n"
             L"                     more than once, the servers are tried in that order (mirrors)\n"
             L"  --package-key PEM  the publisher's public key (ECDSA P-256, PEM) that the copy checks the\n"
             L"                     signed release manifest with; given twice, the copy takes either key\n"
             L"                     (key rotation); without it the input's key is kept\n"
             L"  --no-package-key   the copy carries no key (it checks nothing)\n"
             L"  --force            write anyway: a stamp the installer or this tool refuses, over an existing output\n"
             L"  --show COPY        print what a copy carries without changing it\n");
  return Exit(StampOutcome::kUsage);
}

int Fail(const trellan::stamp::StampResult& result) {
  PrintError(L"trellan-stamp: " + result.message + L"\n");
  return Exit(result.outcome);
}

// Reads the copy without changing it and prints what it carries, using the same description a
// successful stamp prints.
int Show(const std::wstring& copy) {
  const trellan::stamp::StampResult read = trellan::stamp::ReadCopy(copy);
  if (!read.ok) return Fail(read);
  PrintOut(copy + L"\n" + trellan::stamp::DescribeCopy(read.written));
  return Exit(StampOutcome::kDone);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  trellan::stamp::StampRequest request;
  std::vector<std::wstring> positional;
  std::optional<std::wstring> stampFile;
  std::optional<std::wstring> show;
  std::vector<std::wstring> servers;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    // Consumes the next argument as the option's value; it fails when the option is the last
    // argument, leaving `into` untouched.
    auto value = [&](std::optional<std::wstring>& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (argument == L"--force") {
      request.force = true;
    } else if (argument == L"--no-package-key") {
      request.removePackageKey = true;
    } else if (argument == L"--package-key" && request.packageKeyFile) {
      if (request.secondPackageKeyFile) return Usage(L"a copy carries at most two package keys");
      if (!value(request.secondPackageKeyFile)) return Usage(argument + L" needs a value");
    } else if (argument == L"--server" || argument == L"--package-key" || argument == L"--stamp-file" ||
               argument == L"--show") {
      // Picks which optional receives the value; a repeated --stamp-file or --show replaces the
      // earlier value.
      std::optional<std::wstring>& into = argument == L"--server"        ? request.serverUrl
                                          : argument == L"--package-key" ? request.packageKeyFile
                                          : argument == L"--stamp-file"  ? stampFile
                                                                         : show;
      if (!value(into)) return Usage(argument + L" needs a value");
      // Every --server value is kept, since request.serverUrl only holds the last one until the
      // loop below joins them all.
      if (argument == L"--server") servers.push_back(*into);
    } else if (argument.size() > 1 && argument.front() == L'-' && argument[1] == L'-') {
      return Usage(L"unknown option " + argument);
    } else {
      positional.push_back(argument);
    }
  }

  // Each --server names one more server, tried in the order given; each
  // value is one address (a blank in it is no way to name two).
  for (size_t s = 0; s < servers.size(); ++s) {
    if (!trellan::IsValidServerUrl(servers[s])) {
      PrintError(L"trellan-stamp: the server address \"" + servers[s] +
                 L"\" must be http[s]://host or http[s]://host:port (nothing after it)\n");
      return Exit(StampOutcome::kBadServer);
    }
    // The addresses are joined with kServerUrlSeparator in the order given: servers A and B give
    // A, the separator, then B.
    request.serverUrl = s == 0 ? servers[s] : *request.serverUrl + trellan::kServerUrlSeparator + servers[s];
  }

  if (show) {
    // A second package key implies a first one, so checking packageKeyFile covers both.
    if (!positional.empty() || request.force || request.removePackageKey || request.serverUrl ||
        request.packageKeyFile || stampFile)
      return Usage(L"--show takes the copy alone");
    return Show(*show);
  }
  if (request.packageKeyFile && request.removePackageKey)
    return Usage(L"--package-key and --no-package-key exclude each other");
  // With --stamp-file, the positional arguments are only INSTALLER and OUTPUT; otherwise, STAMP is
  // the third.
  const size_t wanted = stampFile ? 2 : 3;
  if (positional.size() < wanted) {
    return Usage(positional.empty()       ? L"no installer given"
                 : positional.size() == 1 ? L"no output given"
                                          : L"no stamp given (STAMP or --stamp-file FILE)");
  }
  if (positional.size() > wanted)
    return Usage(stampFile ? L"a stamp is given twice (" + positional[2] + L" and --stamp-file)"
                           : L"an extra argument: " + positional[3]);
  request.input = positional[0];
  request.output = positional[1];

  if (stampFile) {
    const trellan::stamp::StampSource source = trellan::stamp::StampFromFile(*stampFile);
    if (!source.ok) {
      PrintError(L"trellan-stamp: " + source.problem + L"\n");
      // An unreadable file is reported as missing, and readable text that is no stamp as a bad
      // stamp.
      return Exit(source.unreadable ? StampOutcome::kFileMissing : StampOutcome::kBadStamp);
    }
    request.stamp = source.stamp;
  } else {
    request.stamp = positional[2];
    // An empty result means no such locale was found, and the command-line stamp is used as given.
    const std::wstring locale = trellan::stamp::NonUtf8WineLocale();
    if (!locale.empty()) {
      PrintError(L"trellan-stamp: the stamp on the command line cannot be trusted: Wine decoded it in a locale that "
                 L"is not UTF-8 (" + locale + L"), which turns every character outside ASCII into other ASCII; "
                 L"nothing written. Give the stamp with --stamp-file FILE (UTF-8), or run with LC_ALL=C.UTF-8\n");
      return Exit(StampOutcome::kBadStamp);
    }
  }

  const trellan::stamp::StampResult result = trellan::stamp::StampCopy(request);
  if (!result.ok) return Fail(result);
  std::wstring changed = L"the stamp";
  std::wstring kept;
  (request.serverUrl ? changed : kept) += L", the server address";
  if (request.removePackageKey) changed += L", the package key (removed)";
  else if (request.secondPackageKeyFile)
    changed += L", the package keys (from " + *request.packageKeyFile + L" and " + *request.secondPackageKeyFile + L")";
  else if (request.packageKeyFile) changed += L", the package key (from " + *request.packageKeyFile + L")";
  else kept += L", the package key";
  PrintOut(L"trellan-stamp: wrote " + request.output + L"\n" + trellan::stamp::DescribeCopy(result.written) +
           L"  written:      " + changed + L"\n" + (kept.empty() ? L"" : L"  kept:         " + kept.substr(2) + L"\n"));
  // A successful result may still carry a message, which goes to the error stream while the exit
  // code stays kDone.
  if (!result.message.empty()) PrintError(L"trellan-stamp: " + result.message);
  return Exit(StampOutcome::kDone);
}
