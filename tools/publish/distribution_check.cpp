/*
 * Checks a distribution folder laid out as the server serves it and gathers, in a
 * DistributionReport, one summary line per file looked at and one finding per problem an installer
 * would meet. CheckDistribution builds a Checker, and its Run calls the steps in a fixed order.
 * The release manifest comes first, because CheckListed needs the verified m_release it sets. The
 * tool list comes next, because its keys decide which tool packages count as local tools. Each
 * CheckListed call appends to m_served, which CheckEveryLineServed reads, so that check must come
 * last.
 */
#include "distribution_check.h"

#include <windows.h>

#include <algorithm>
#include <optional>

#include "app/stamp.h"
#include "archive/zip_entry_path.h"
#include "archive/zip_reader.h"
#include "support/name_compare.h"
#include "support/package_signature.h"
#include "support/release_manifest.h"
#include "support/unique_handle.h"
#include "tool_files.h"
#include "tool_output.h"
#include "tool_list_check.h"

namespace trellan::publish {
namespace {

constexpr wchar_t kToolListFile[] = L"box/BoxConfig/LocalToolList.dat";
constexpr wchar_t kCorePackageFile[] = L"box/AllTrellan.zip";
constexpr wchar_t kToolPackageFolder[] = L"box/ToolList/";
// Each name must fit in 15 wide characters plus the terminator.
constexpr wchar_t kRequiredCoreFiles[][16] = {L"Vornecast.exe", L"Uninstall.exe"};
constexpr wchar_t kReleaseFile[] = L"box/BoxConfig/Release.txt";
constexpr wchar_t kReleaseSignatureFile[] = L"box/BoxConfig/Release.txt.sig";
constexpr size_t kSignatureLimit = 4096;  // a P-256 signature has at most 72 bytes

// The distribution path "box/x/y" as a Windows path under `root`.
std::wstring Local(const std::wstring& root, std::wstring relative) {
  // `relative` is taken by value, so only the copy is changed; with root "D:\dist\",
  // "box/AllTrellan.zip" becomes "D:\dist\box\AllTrellan.zip", which relies on the constructor
  // having ended the root with a separator.
  std::replace(relative.begin(), relative.end(), L'/', L'\\');
  return root + relative;
}

UniqueFile OpenForReading(const std::wstring& path) {
  // Read-only access with FILE_SHARE_READ only, so opening fails while another process holds the
  // file open for writing; the UniqueFile closes the handle.
  return UniqueFile(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The entry names of an archive, or nothing when it cannot be opened.
struct ArchiveListing {
  // True only once every entry name has been read; a failure partway leaves it false, with the
  // names read so far kept.
  bool opened = false;
  // The Win32 error when the file cannot be opened, otherwise the result of the reader's Open,
  // which stays kZipOk if a later GetEntry fails.
  long error = 0;
  std::vector<std::wstring> names;  // as stored, "/" between levels
};

ArchiveListing ListArchive(const std::wstring& path, const std::wstring& root) {
  ArchiveListing listing;
  UniqueFile file = OpenForReading(path);
  if (!file) {
    listing.error = static_cast<long>(::GetLastError());
    return listing;
  }
  CZipReader reader;
  listing.error = reader.Open(std::move(file), root);  // the root is only where a reader would unpack
  if (listing.error != kZipOk) return listing;
  ZipEntryInfo info;
  // Index -1 asks about the archive as a whole, and its index field is taken as the number of
  // entries.
  if (reader.GetEntry(-1, info) != kZipOk) return listing;
  const int count = info.index;
  for (int i = 0; i < count; ++i) {
    if (reader.GetEntry(i, info) != kZipOk) return listing;
    listing.names.push_back(info.name);
  }
  listing.opened = true;
  return listing;
}

class Checker {
 public:
  // Appends a backslash so that Local can simply concatenate, e.g. "D:\dist" becomes "D:\dist\";
  // an empty root stays empty, which makes every path relative to the current directory.
  Checker(const std::wstring& folder, const std::string& key) : m_root(folder), m_key(key) {
    if (!m_root.empty() && m_root.back() != L'\\' && m_root.back() != L'/') m_root += L'\\';
  }

  DistributionReport Run() {
    CheckRelease();
    const std::vector<std::wstring> localTools = CheckToolList();
    CheckCorePackage();
    CheckToolPackages(localTools);
    // This must run after every CheckListed call, since it compares the manifest's lines with
    // m_served.
    CheckEveryLineServed();
    // The report is moved out, so Run is meant for a single call per Checker.
    return std::move(m_report);
  }

 private:
  // Every finding reads "file: what", with the file given as its distribution path, not as the
  // local path.
  void Finding(const std::wstring& file, const std::wstring& what) { m_report.findings.push_back(file + L": " + what); }

  // With a key: the signed release manifest, read whole and checked as a
  // copy with the key checks it. Each served file is then held to its line
  // (CheckListed), and each line to a served file (CheckEveryLineServed).
  void CheckRelease() {
    // Without a key, m_release stays empty, so CheckListed and CheckEveryLineServed do nothing.
    if (m_key.empty()) return;
    std::string manifest;
    std::string signature;
    if (!tools::PathExists(Local(m_root, kReleaseFile))) {
      Finding(kReleaseFile, L"missing: copies with the key install nothing without it");
      return;
    }
    if (!tools::ReadWholeFile(Local(m_root, kReleaseFile), manifest, kReleaseManifestLimit)) {
      Finding(kReleaseFile, L"cannot be read or is larger than 1 MiB");
      return;
    }
    if (!tools::ReadWholeFile(Local(m_root, kReleaseSignatureFile), signature, kSignatureLimit)) {
      Finding(kReleaseFile, L"no readable signature " + std::wstring(kReleaseSignatureFile) +
                                L" of at most 4 KiB: copies with the key install nothing");
      return;
    }
    // Only kValid falls through to parsing; any result not named here is reported through its
    // SignatureCheckText.
    switch (const SignatureCheck check = VerifyBytesSignature(manifest, signature, m_key)) {
      case SignatureCheck::kValid: break;
      case SignatureCheck::kMismatch:
        Finding(kReleaseFile, L"the signature " + std::wstring(kReleaseSignatureFile) +
                                  L" does not verify with the key (made with another key, or the file changed after "
                                  L"signing)");
        return;
      case SignatureCheck::kMalformedSignature:
        Finding(kReleaseFile, L"the signature " + std::wstring(kReleaseSignatureFile) +
                                  L" is neither a DER ECDSA signature (\"openssl dgst -sha256 -sign\") nor 64 bytes r || s");
        return;
      default:
        Finding(kReleaseFile, L"the signature could not be checked (" + std::wstring(SignatureCheckText(check)) + L")");
        return;
    }
    std::string why;
    // m_release is set only from a manifest whose signature verified, and it stays empty when
    // parsing fails; `why` then holds the reason.
    m_release = ParseReleaseManifest(manifest, &why);
    if (!m_release) {
      Finding(kReleaseFile, L"malformed, " + tools::Widen(why) + L": copies with the key install nothing");
      return;
    }
    // E.g. "box/BoxConfig/Release.txt: release 7, 3 files".
    m_report.checked.push_back(std::wstring(kReleaseFile) + L": release " + std::to_wstring(m_release->release) +
                               L", " + std::to_wstring(m_release->files.size()) + L" files");
  }

  // A served file must be listed with its size and SHA-256.
  void CheckListed(const std::wstring& file) {
    if (!m_release) return;
    const std::string path(file.begin(), file.end());  // distribution paths are ASCII
    // Recorded before the lookup, so a served file that the manifest does not list still counts as
    // served.
    m_served.push_back(path);
    const ReleaseFile* line = m_release->Find(path);
    if (!line) {
      Finding(file, L"not listed in " + std::wstring(kReleaseFile) + L": copies with the key never fetch it");
      return;
    }
    UniqueFile held = OpenForReading(Local(m_root, file));
    LARGE_INTEGER size{};
    // A failed open or size query skips hashing, and both are then reported as unreadable.
    const std::optional<Sha256Digest> digest =
        held && ::GetFileSizeEx(held.get(), &size) ? Sha256OfFile(held.get()) : std::nullopt;
    if (!digest) {
      Finding(file, L"cannot be read to hash it");
    } else if (static_cast<std::uint64_t>(size.QuadPart) != line->size) {
      Finding(file, L"has " + std::to_wstring(size.QuadPart) + L" bytes, its line in " + std::wstring(kReleaseFile) +
                        L" says " + std::to_wstring(line->size) + L": copies with the key refuse it");
    } else if (*digest != line->sha256) {
      Finding(file, L"its SHA-256 is not the one its line in " + std::wstring(kReleaseFile) +
                        L" names: copies with the key refuse it");
    }
  }

  void CheckEveryLineServed() {
    if (!m_release) return;
    for (const ReleaseFile& line : m_release->files) {
      // The paths must match exactly, case included, with "/" separators as CheckListed stores
      // them.
      if (std::find(m_served.begin(), m_served.end(), line.path) == m_served.end())
        Finding(kReleaseFile, L"lists " + tools::Widen(line.path) + L", which this distribution does not serve");
    }
  }

  // Returns the keys of the tool list's local tools; when the list is missing or unreadable, it
  // returns none, so every package then counts as a plug-in.
  std::vector<std::wstring> CheckToolList() {
    const std::wstring path = Local(m_root, kToolListFile);
    if (!tools::PathExists(path)) {
      Finding(kToolListFile,
              L"missing: every copy's request for it fails, and it counts as an empty list (every product a "
              L"plug-in); serve a list of comment lines if no product is a local tool");
      return {};
    }
    const tools::ToolListCheck list = tools::CheckToolList(path, kToolListFile);
    if (!list.readable) {
      Finding(kToolListFile, L"cannot be read");
      return {};
    }
    m_report.checked.push_back(list.summary);
    m_report.findings.insert(m_report.findings.end(), list.findings.begin(), list.findings.end());
    // Reached only for a readable list: a missing or unreadable one never enters m_served, so a
    // manifest line for it is also reported as not served.
    CheckListed(kToolListFile);
    return list.keys;
  }

  // Opens the archive and reports every entry an installer would skip for its name.
  std::optional<ArchiveListing> CheckArchive(const std::wstring& file) {
    ArchiveListing listing = ListArchive(Local(m_root, file), m_root);
    if (!listing.opened) {
      Finding(file, L"cannot be opened as a zip archive (error " + std::to_wstring(listing.error) + L")");
      return std::nullopt;
    }
    for (const std::wstring& name : listing.names) {
      // IsContainedEntryName decides; each bad entry gets its own finding, and the listing is
      // still returned.
      if (!IsContainedEntryName(name))
        Finding(file, L"the entry \"" + name + L"\" has an unsafe name (it would leave the install folder): the "
                                             L"installer skips it");
    }
    return listing;
  }

  void CheckCorePackage() {
    // Returning here skips CheckListed, so a manifest line for the core package is also reported
    // as not served.
    if (!tools::PathExists(Local(m_root, kCorePackageFile))) {
      Finding(kCorePackageFile, L"missing: no fresh install can succeed");
      return;
    }
    const std::optional<ArchiveListing> listing = CheckArchive(kCorePackageFile);
    if (listing) {
      m_report.checked.push_back(std::wstring(kCorePackageFile) + L": " + std::to_wstring(listing->names.size()) +
                                 L" entries");
      // EqualsNoCase compares the whole entry name, so "bin/Vornecast.exe" does not count; only a
      // top-level entry does.
      for (const wchar_t* required : kRequiredCoreFiles) {
        const bool present = std::any_of(listing->names.begin(), listing->names.end(),
                                          [&](const std::wstring& name) { return EqualsNoCase(name, required); });
        if (!present)
          Finding(kCorePackageFile, L"holds no " + std::wstring(required) +
                                        L" at its top level: the install stops after unpacking without it");
      }
    }
    // Reached even when the archive cannot be opened, since the file exists and is still served.
    CheckListed(kCorePackageFile);
  }

  void CheckToolPackages(const std::vector<std::wstring>& localTools) {
    std::vector<std::wstring> packages;
    WIN32_FIND_DATAW entry;
    // A missing ToolList folder makes FindFirstFileW fail, which leaves the list empty and yields
    // the "holds no tool package" finding.
    UniqueFind find(::FindFirstFileW((Local(m_root, kToolPackageFolder) + L"*.zip").c_str(), &entry));
    if (find) {
      do {
        if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) packages.push_back(entry.cFileName);
      } while (::FindNextFileW(find.get(), &entry));
    }
    // Sorted so the report lists packages in a stable order.
    std::sort(packages.begin(), packages.end());
    if (packages.empty()) Finding(kToolPackageFolder, L"holds no tool package (GAME_TOOL.zip)");

    for (const std::wstring& package : packages) {
      const std::wstring file = kToolPackageFolder + package;
      // Strips the four characters of the extension: "12_34.zip" gives the key "12_34".
      const std::wstring key = package.substr(0, package.size() - 4);
      // Splits at the first underscore: "12_34" gives "12" and "34", both of which must pass
      // IsDecimalId; a badly named package is still opened and checked.
      const size_t separator = key.find(L'_');
      if (separator == std::wstring::npos || !IsDecimalId(key.substr(0, separator)) ||
          !IsDecimalId(key.substr(separator + 1)))
        Finding(file, L"is not named after a product key (game id_tool id.zip, decimal numbers): no installer "
                      L"fetches it");
      const std::optional<ArchiveListing> listing = CheckArchive(file);
      // A package is local only when its key matches a tool-list key exactly, case included.
      const bool local = std::find(localTools.begin(), localTools.end(), key) != localTools.end();
      if (listing) {
        m_report.checked.push_back(file + L": " + std::to_wstring(listing->names.size()) + L" entries, " +
                                   (local ? L"a local tool" : L"a plug-in"));
        if (local) CheckLocalToolFolder(file, key, *listing);
      }
      CheckListed(file);
    }
    for (const std::wstring& key : localTools) {
      // Every local tool in the list needs a package whose name is exactly its key plus ".zip".
      if (std::find(packages.begin(), packages.end(), key + L".zip") == packages.end())
        Finding(kToolPackageFolder + key + L".zip",
                L"missing, though the tool list names " + key + L" a local tool");
    }
  }

  // A local tool's package is unpacked into the base folder; the folder named
  // after the product key is what becomes the tool's folder.
  void CheckLocalToolFolder(const std::wstring& file, const std::wstring& key, const ArchiveListing& listing) {
    // The trailing slash keeps key "12_34" from matching an entry "12_345/tool.exe".
    const std::wstring folder = key + L"/";
    // The name is taken by value, so backslashes are turned into "/" on a copy before the
    // case-insensitive prefix test.
    const bool present = std::any_of(listing.names.begin(), listing.names.end(), [&](std::wstring name) {
      std::replace(name.begin(), name.end(), L'\\', L'/');
      return StartsWithNoCase(name, folder);
    });
    if (!present)
      Finding(file, L"holds no folder \"" + key + L"\" at its top level: the tool list names " + key +
                        L" a local tool, whose package must bring its folder (the installed tool stays as it is)");
  }

  // Ends with a separator unless it was given empty.
  std::wstring m_root;
  std::string m_key;
  std::optional<ReleaseManifest> m_release;  // with a key, once it verified and parsed
  std::vector<std::string> m_served;         // the files held to their lines
  DistributionReport m_report;
};

}  // namespace

DistributionReport CheckDistribution(const std::wstring& folder, const std::string& publicKeyPem) {
  // A fresh Checker for each call, so no state carries over between distributions.
  return Checker(folder, publicKeyPem).Run();
}

}  // namespace trellan::publish
