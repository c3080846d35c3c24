#pragma once
// Makes a product's copy of the installer: copies the file and writes the
// product stamp into the copy's Comments version string (under the first
// translation, every other string kept), optionally replacing the copy's
// distribution server address or its publisher's package key. The input file
// is never modified, and an existing output is replaced only when forced (and
// only once the new copy has been written and read back). A
// copy that already carries an Authenticode signature is refused: changing
// its resources would silently break that signature, so publishers stamp
// first and sign the stamped copy after.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe_resources.h"  // the resource helpers tests use with StampCopy

namespace trellan::stamp {

// What came of a request; the values are trellan-stamp's exit codes, stable
// for publishers' scripts.
enum class StampOutcome : int {
  kDone = 0,             // written (or, for --show, printed)
  kBadStamp = 1,         // a field breaks the stamp's rules, or the stamp cannot be carried intact
  kUsage = 2,            // a bad option or argument (the message names it)
  kFileMissing = 3,      // the input, the stamp file or the key file cannot be read
  kNotAnInstaller = 4,   // the input is not a build of this installer
  kSignedInput = 5,      // the input carries an Authenticode signature
  kOutputExists = 6,     // the output exists (without --force), or is the input itself
  kBadPackageKey = 7,    // the key file holds no ECDSA P-256 public key
  kBadServer = 8,        // the server address is not one a copy can carry
  kWriteFailed = 9,      // the output could not be written
};

struct StampRequest {
  std::wstring input;
  std::wstring output;
  std::wstring stamp;
  std::optional<std::wstring> serverUrl;
  // Write anyway: a stamp that breaks the rules (the copy then shows its
  // error box), and over an existing output.
  bool force = false;
  // A PEM file with the publisher's P-256 public key, replacing (or adding)
  // the copy's package key resource. Without it the input's key is kept.
  std::optional<std::wstring> packageKeyFile = std::nullopt;
  // A second key, the one a publisher rotates to: the copy accepts either.
  std::optional<std::wstring> secondPackageKeyFile = std::nullopt;
  bool removePackageKey = false;  // the copy carries no key (downloads unchecked)
};

// What a copy of the installer carries.
struct CopyContents {
  std::wstring stamp;          // the Comments value of the first translation
  std::wstring serverUrl;      // the server address resource
  std::string packageKey;      // PEM; empty when the copy has none
};

struct StampResult {
  bool ok = false;
  std::wstring message;  // what went wrong, for the user; on success notes such as a forced stamp's refusal
  StampOutcome outcome = StampOutcome::kDone;
  CopyContents written;  // on success: what the output carries
};

[[nodiscard]] StampResult StampCopy(const StampRequest& request);

// Reads what `file` carries; kFileMissing or kNotAnInstaller with a message
// when it cannot be read or is no build of this installer.
[[nodiscard]] StampResult ReadCopy(const std::wstring& file);

// The lines trellan-stamp prints about a copy: the stamp and whether the
// installer and the tool accept it, the product, the three addresses the
// copy fetches, and the package key's fingerprint.
std::wstring DescribeCopy(const CopyContents& contents);

}  // namespace trellan::stamp
