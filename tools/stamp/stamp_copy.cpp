/*
 * Checks, describes and writes the parts of an installer copy that stamping changes. ReadCopy
 * accepts a file only when it loads as data, has a parseable version resource whose first
 * translation names the expected InternalName, and holds a server address resource; it returns the
 * Comments stamp, address and package key. DescribeCopy turns those contents into printable lines.
 * StampCopy validates the request in a fixed order, edits the version tree, writes every resource
 * into a pending file beside the output, reads that file back through ReadCopy, and only then
 * moves it onto the output. A failure after the copy deletes the pending file.
 */
#include "stamp_copy.h"

#include <windows.h>

#include <cstring>

#include "app/package_key.h"
#include "app/server_address.h"
#include "app/stamp.h"
#include "res/resource.h"
#include "support/package_signature.h"
#include "support/resource_bytes.h"
#include "support/unique_handle.h"
#include "pe_resources.h"
#include "tool_files.h"
#include "tool_output.h"
#include "version_block.h"

namespace trellan::stamp {
namespace {

std::vector<std::uint8_t> UrlResourceBytes(const std::wstring& url) {
  std::vector<std::uint8_t> bytes;
  for (wchar_t unit : url + L'\0') {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  return bytes;
}

// Failures carry ok false and empty contents, so a caller must check ok before using written.
StampResult Fail(StampOutcome outcome, const std::wstring& message) { return {false, message, outcome, {}}; }

// The copy's server address resource as text.
std::wstring UrlOf(HMODULE module) {
  const std::optional<std::string_view> bytes = ResourceBytes(module, RT_RCDATA, IDR_SERVER_URL);
  // Fewer than two bytes gives an empty address; an odd trailing byte is dropped by the division
  // (19 bytes give 9 units).
  if (!bytes || bytes->size() < sizeof(wchar_t)) return {};
  std::wstring url(bytes->size() / sizeof(wchar_t), L'\0');
  std::memcpy(url.data(), bytes->data(), url.size() * sizeof(wchar_t));
  // Cuts at the first NUL, so the terminator written by UrlResourceBytes and anything after it are
  // not part of the address.
  return url.substr(0, url.find(L'\0'));
}

}  // namespace

StampResult ReadCopy(const std::wstring& file) {
  if (!tools::PathExists(file)) return Fail(StampOutcome::kFileMissing, L"cannot find " + file);
  const std::wstring notOurs = file + L" is not a build of the Trellan installer";
  UniqueLibrary module = LoadAsData(file);
  if (!module) return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (not a Windows program)");
  std::vector<std::uint8_t> versionBytes;
  std::uint16_t language = 0;
  std::optional<VersionBlock> root;
  // The version resource is read from the file itself, while the module is kept for the
  // resource-language check; root stays empty when either the read or the parse fails, so one
  // message covers both.
  if (ReadVersionResource(file, versionBytes, language)) root = ParseVersionResource(versionBytes);
  if (!root) return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (no readable version resource)");
  const std::vector<std::uint32_t> translations = Translations(*root);
  VersionBlock* strings = root->Child(L"StringFileInfo");
  // Each lookup passes nullptr on when its parent is missing; the table key is compared ignoring
  // case because StringTableKey writes lowercase hex and a resource may hold uppercase.
  VersionBlock* table =
      strings && !translations.empty() ? strings->Child(StringTableKey(translations.front()), true) : nullptr;
  VersionBlock* internalName = table ? table->Child(L"InternalName") : nullptr;
  // Both the InternalName and a server address resource in some language are required before
  // anything is returned.
  if (!internalName || internalName->Text() != L"TrellanSetup" ||
      !ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL))
    return Fail(StampOutcome::kNotAnInstaller, notOurs + L" (no TrellanSetup version resource with a server address)");

  StampResult result{true, {}, StampOutcome::kDone, {}};
  // A missing Comments string gives an empty stamp, which DescribeCopy reports as the unstamped
  // build.
  VersionBlock* comments = table->Child(L"Comments");
  result.written.stamp = comments ? comments->Text() : std::wstring();
  result.written.serverUrl = UrlOf(module.get());
  result.written.packageKey = PackagePublicKeyOf(module.get());
  return result;
}

std::wstring DescribeCopy(const CopyContents& contents) {
  std::wstring text;
  StampFields fields;
  // Parsed before the blank check so that `accepted` also decides whether the product and tool
  // package lines appear.
  const bool accepted = ParseStamp(contents.stamp, fields);
  // A stamp of only spaces and tabs counts as no stamp at all.
  if (contents.stamp.find_first_not_of(L" \t") == std::wstring::npos) {
    text += L"  stamp:        none (the unstamped build: it refuses to run until stamped)\n";
  } else {
    text += L"  stamp:        " + contents.stamp + L"\n";
    if (!accepted) {
      text += L"                the installer refuses it (fewer than five fields): the copy shows its error box\n";
    } else if (const std::optional<StampProblem> problem = FindStampProblem(contents.stamp)) {
      text += L"                trellan-stamp would refuse it: the " + problem->field + L" " + problem->rule + L"\n";
    }
  }
  if (accepted) {
    text += L"  product:      " + fields.gameId + L"_" + fields.toolId + L" \"" + fields.toolName +
            L"\", tool executable " + (fields.toolExeName.empty() ? L"(none)" : fields.toolExeName) + L"\n";
  }
  // The files' addresses on the first server; each mirror serves the same paths.
  const std::wstring first = contents.serverUrl.substr(0, contents.serverUrl.find(kServerUrlSeparator));
  text += L"  server:       " + first + L"\n";
  // Each pass prints the text between this separator and the next one, or to the end when there is
  // no next one.
  for (size_t at = contents.serverUrl.find(kServerUrlSeparator); at != std::wstring::npos;) {
    const size_t next = contents.serverUrl.find(kServerUrlSeparator, at + 1);
    text += L"  mirror:       " +
            contents.serverUrl.substr(at + 1, next == std::wstring::npos ? std::wstring::npos : next - at - 1) + L"\n";
    at = next;
  }
  // The fixed paths are appended to the first server only, matching the comment above.
  text += L"  tool list:    " + first + kLocalToolListPath + L"\n";
  text += L"  core package: " + first + kCorePackagePath + L"\n";
  if (accepted)
    text += L"  tool package: " + first + kToolPackageFolderPath + fields.gameId + L"_" + fields.toolId +
            L".zip\n";
  if (contents.packageKey.empty()) {
    text += L"  package key:  none (downloads are not checked)\n";
  } else {
    // An empty list means a key text is present but yields no usable key; otherwise the
    // fingerprints are joined with " and ".
    const std::vector<std::string> fingerprints = PackageKeyFingerprintsHex(contents.packageKey);
    std::wstring keys;
    for (const std::string& fingerprint : fingerprints) keys += (keys.empty() ? L"SHA-256 " : L" and SHA-256 ") + tools::Widen(fingerprint);
    text += L"  package key:  " +
            (fingerprints.empty() ? std::wstring(L"present but unusable: every download fails its check")
                                  : keys + L" (downloads are checked)") +
            L"\n";
  }
  return text;
}

StampResult StampCopy(const StampRequest& request) {
  // The input first: what it is decides what else can be said.
  StampResult input = ReadCopy(request.input);
  // ReadCopy's own outcome and message are returned unchanged, so a missing file stays
  // kFileMissing.
  if (!input.ok) return input;
  // Checked before any stamp or output check, since a signed input can never be stamped whatever
  // else the request says.
  if (HasAuthenticodeSignature(request.input))
    return Fail(StampOutcome::kSignedInput,
                L"the input carries an Authenticode signature, which stamping would break; stamp the unsigned "
                L"build first, then sign the stamped copy");

  std::wstring notes;
  // With --force the rule break is kept in notes and becomes the success message.
  if (const std::optional<StampProblem> problem = FindStampProblem(request.stamp)) {
    const std::wstring refusal = L"the " + problem->field + L" " + problem->rule;
    if (!request.force)
      return Fail(StampOutcome::kBadStamp, L"bad stamp: " + refusal + L"; use --force to write it anyway");
    notes += L"written as forced, though " + refusal + L"\n";
  }
  // Unlike a rule break, this refusal holds even with force.
  if (request.stamp.find_first_of(L"\uFFFD\r\n") != std::wstring::npos)
    return Fail(StampOutcome::kBadStamp, L"bad stamp: it holds U+FFFD or a line break, which no stamp carries (a "
                                         L"text that did not arrive intact); nothing written");
  // Without a server address the input's own address is kept, since it is never rewritten below.
  if (request.serverUrl && !IsValidServerUrlList(*request.serverUrl))
    return Fail(StampOutcome::kBadServer, L"the server address \"" + *request.serverUrl +
                                              L"\" must be http[s]://host or http[s]://host:port (nothing after it)");
  // Compared before the existence check so that force can never make the input its own output.
  if (tools::SameFile(request.input, request.output))
    return Fail(StampOutcome::kOutputExists, L"the output must not be the input file");
  if (tools::PathExists(request.output) && !request.force)
    return Fail(StampOutcome::kOutputExists, request.output + L" exists already; use --force to replace it");

  // Starts from the input's key so that a request without key files keeps it.
  std::string packageKey = input.written.packageKey;
  if (request.packageKeyFile) {
    // Each file whole, one key each (a NUL or text after the key is refused
    // as the installer refuses it); a second file is the key rotated to.
    constexpr size_t kKeyFileLimit = 64 * 1024;
    packageKey.clear();
    // The two optional files are read in order and their PEM texts concatenated; an absent second
    // file is skipped, and the combined text is then checked as a whole.
    for (const std::optional<std::wstring>& file : {request.packageKeyFile, request.secondPackageKeyFile}) {
      if (!file) continue;
      std::string key;
      if (!tools::ReadWholeFile(*file, key, kKeyFileLimit))
        return Fail(StampOutcome::kFileMissing, L"cannot read the package key file " + *file);
      if (!ParsePackageKeyPem(key))
        return Fail(StampOutcome::kBadPackageKey,
                    L"the package key " + *file + L" must be one ECDSA P-256 public key in PEM form and nothing "
                    L"else, as \"openssl ec -in private.pem -pubout -out public.pem\" writes it");
      packageKey += key;
    }
    if (!IsUsablePackageKey(packageKey))
      return Fail(StampOutcome::kBadPackageKey, L"the package keys do not make a usable key text");
  }
  // Removal wins over any key file: the text is emptied here and the write at the key step is
  // skipped.
  if (request.removePackageKey) packageKey.clear();

  std::vector<std::uint8_t> versionBytes;
  std::uint16_t versionLanguage = 0;
  // Read again here because ReadCopy returns no bytes; versionLanguage is reused so the write
  // replaces the resource under its own language rather than adding one.
  if (!ReadVersionResource(request.input, versionBytes, versionLanguage))
    return Fail(StampOutcome::kNotAnInstaller, L"the input has no readable version resource");
  std::optional<VersionBlock> root = ParseVersionResource(versionBytes);
  // A failed parse leaves no root, which ends in the same no-translation failure.
  const std::vector<std::uint32_t> translations = root ? Translations(*root) : std::vector<std::uint32_t>{};
  if (translations.empty())
    return Fail(StampOutcome::kNotAnInstaller, L"the input's version resource has no translation table");

  std::optional<std::uint16_t> urlLanguage;
  std::optional<std::uint16_t> keyLanguage;
  {
    // The module lives only in this block, so the loaded input is released before CopyFileW reads
    // it.
    UniqueLibrary module = LoadAsData(request.input);
    if (module) urlLanguage = ResourceLanguage(module.get(), RT_RCDATA, IDR_SERVER_URL);
    if (module) keyLanguage = ResourceLanguage(module.get(), RT_RCDATA, IDR_PACKAGE_KEY);
  }
  if (!urlLanguage) return Fail(StampOutcome::kNotAnInstaller, L"the input holds no server address to replace");
  // A key already there is replaced (or removed) under its own language; a
  // build without one gets it under the server address's language.
  const bool hadKey = keyLanguage.has_value();
  // For example, a build with its address under one language and no key gets its new key under
  // that same language.
  if (!keyLanguage) keyLanguage = urlLanguage;

  // The stamp goes where the installer reads it: the first translation.
  SetStringValue(*root, translations.front(), L"Comments", request.stamp);
  const std::vector<std::uint8_t> stamped = SerializeVersionResource(*root);
  // An empty result is SerializeVersionResource's only failure signal, an oversized block.
  if (stamped.empty())
    return Fail(StampOutcome::kBadStamp,
                L"the stamp is too long: the version resource would hold a block over 65535 bytes");

  // Written beside the output and moved into place at the end, so that a
  // failure leaves an existing output as it was.
  const std::wstring pending = request.output + L".stamping";
  // Used for every failure after the pending copy exists, so no half-stamped file is left behind.
  auto fail = [&pending](const std::wstring& message) {
    (void)::DeleteFileW(pending.c_str());  // never leave a half-stamped copy; nothing more to do if it stays
    return Fail(StampOutcome::kWriteFailed, message);
  };
  // FALSE lets CopyFileW overwrite a pending file left by an earlier run.
  if (!::CopyFileW(request.input.c_str(), pending.c_str(), FALSE)) return fail(L"cannot write " + pending);
  // Each write runs only when every earlier one succeeded; the first failure skips the rest.
  bool written = WriteResource(pending, RT_VERSION, kVersionResourceId, versionLanguage, stamped);
  if (written && request.serverUrl)
    written = WriteResource(pending, RT_RCDATA, IDR_SERVER_URL, *urlLanguage, UrlResourceBytes(*request.serverUrl));
  if (written && request.packageKeyFile && !request.removePackageKey)
    written = WriteResource(pending, RT_RCDATA, IDR_PACKAGE_KEY, *keyLanguage,
                            std::vector<std::uint8_t>(packageKey.begin(), packageKey.end()));
  // Removal is only attempted when the input carried a key; otherwise there is nothing to remove.
  if (written && request.removePackageKey && hadKey) written = RemoveResource(pending, RT_RCDATA, IDR_PACKAGE_KEY);
  if (!written) return fail(L"cannot update the resources of " + pending);
  // What the copy carries now, read back from it.
  StampResult result = ReadCopy(pending);
  // Reading back re-checks the whole copy and compares its key with the expected text, which is
  // empty when the key was removed.
  if (!result.ok || result.written.packageKey != packageKey)
    return fail(L"the copy does not read back as written" +
                (result.ok ? std::wstring(L" (its package key)") : L": " + result.message));
  // Replacing an existing output is allowed here because the force check already passed;
  // MOVEFILE_COPY_ALLOWED lets the move fall back to a copy across volumes.
  if (!::MoveFileExW(pending.c_str(), request.output.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return fail(L"cannot write the output file " + request.output);
  // written already holds what was read back from the copy; the message becomes the notes, empty
  // unless a stamp was forced.
  result.message = notes;
  return result;
}

}  // namespace trellan::stamp
