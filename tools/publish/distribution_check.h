#pragma once
// Checks a distribution folder before it is uploaded, laid out as the server
// serves it: box/BoxConfig/LocalToolList.dat, box/AllTrellan.zip,
// box/ToolList/<game id>_<tool id>.zip, and with a publisher's key the signed
// release manifest box/BoxConfig/Release.txt (and .sig) listing each of them
// with its size and SHA-256. Every finding is something an installer would
// trip over at a user's: a file it cannot use, a manifest or a line a copy
// with the key refuses, a package without what the install needs.
#include <string>
#include <vector>

namespace trellan::publish {

struct DistributionReport {
  std::vector<std::wstring> checked;   // one line per file looked at, what it holds
  std::vector<std::wstring> findings;  // "box/AllTrellan.zip: holds no Uninstall.exe at its top level"
};

// `folder` is the distribution's root (the folder holding "box"), ending with
// a backslash or not. `publicKeyPem` empty: the manifest is not looked at.
// The caller has checked the key (IsUsablePackageKey).
DistributionReport CheckDistribution(const std::wstring& folder, const std::string& publicKeyPem);

}  // namespace trellan::publish
