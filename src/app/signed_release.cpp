/*
 * Checks the signed release manifest and fetches it. CheckRelease takes the steps in a fixed
 * order: a bound on the signature's size, verification with the key text, parsing, the release
 * floor, then expiry judged by a clock that must not be before the build date. Every refusal goes
 * through Refused, which logs one line and returns a null manifest with the reason. Acceptance
 * records the release as the new highest, logs, and returns the manifest shared and const. The
 * test override of today's date is process-wide state guarded by a mutex.
 */
#include "app/signed_release.h"

#include <mutex>

#include "app/build_date.h"
#include "app/local_tool_list.h"
#include "app/release_floor.h"
#include "support/checked_download.h"
#include "support/deadline.h"
#include "support/install_log.h"
#include "support/package_signature.h"

namespace trellan {
namespace {

// Function-local statics are built on first use, so the mutex and the override exist before any
// caller reaches them.
std::mutex& TodayMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<ReleaseDate>& TodayOverride() {
  static std::optional<ReleaseDate> today;
  return today;
}

std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }

std::wstring Widen(std::string_view text) { return std::wstring(text.begin(), text.end()); }  // ASCII only

// A refusal: the log line and the problem share their words.
ReleaseCheck Refused(const std::wstring& why) {
  InstallLog().Line(L"Release manifest: not valid, %s; nothing is installed", why.c_str());
  return {nullptr, why};
}

}  // namespace

ReleaseClock SystemReleaseClock() {
  ReleaseClock clock;
  clock.buildDate = {kBuildYear, kBuildMonth, kBuildDay};
  {
    std::lock_guard lock(TodayMutex());
    // The lock is held only while the override is read; the system clock is read outside it.
    if (TodayOverride()) {
      clock.today = *TodayOverride();
      return clock;
    }
  }
  // GetSystemTime gives UTC, so "today" follows UTC rather than the local day.
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  clock.today = {now.wYear, now.wMonth, now.wDay};
  return clock;
}

void SetReleaseToday(std::optional<ReleaseDate> today) {
  std::lock_guard lock(TodayMutex());
  TodayOverride() = today;
}

ReleaseCheck CheckRelease(std::string_view manifestBytes, std::string_view signature, const std::string& keysPem,
                          const ReleaseClock& clock) {
  // Checked before verification, so an oversized signature is never handed to the verifier.
  if (signature.size() > kReleaseSignatureLimit) return Refused(L"signature larger than 4 KiB");
  const SignatureCheck check = VerifyBytesSignature(manifestBytes, signature, keysPem);
  if (check != SignatureCheck::kValid) return Refused(SignatureCheckText(check));
  std::string fault;
  std::optional<ReleaseManifest> parsed = ParseReleaseManifest(manifestBytes, &fault);
  if (!parsed) return Refused(L"malformed, " + Widen(fault));

  const std::uint64_t highest = ReadHighestRelease();
  // The comparison is strict: a release equal to the highest accepted passes, so the same manifest
  // can be accepted again.
  if (parsed->release < highest)
    return Refused(L"release " + Number(parsed->release) + L" is older than release " + Number(highest) +
                   L", the highest this machine has accepted");

  std::wstring expiry = L"no expiry";
  if (parsed->expires) {
    const std::wstring date = ReleaseDateText(*parsed->expires);
    // With an expiry on day E, today E is not expired and today E+1 is. On E+1 the manifest is
    // refused when the build date is not after E+1. When the build date is after E+1, the clock is
    // taken as wrong and the manifest is accepted.
    const bool expired = clock.today > *parsed->expires;
    const bool clockPlausible = clock.today >= clock.buildDate;
    if (expired && clockPlausible)
      return Refused(L"expired on " + date + L" (today " + ReleaseDateText(clock.today) +
                     L" by a clock not before the build date " + ReleaseDateText(clock.buildDate) + L")");
    if (expired)
      expiry = L"expired on " + date + L" by a clock before the build date " + ReleaseDateText(clock.buildDate) +
               L" (today " + ReleaseDateText(clock.today) + L"): the clock is taken as wrong and the expiry not applied";
    else
      expiry = L"expires " + date;
  }
  // Recorded once accepted: from now on no lower release is.
  const bool recorded = RecordHighestRelease(parsed->release);
  // A release that could not be recorded is still accepted; the log line then adds ", not
  // recorded".
  InstallLog().Line(L"Release manifest: release %s (highest accepted before %s%s), %s, %u files: valid",
                    Number(parsed->release).c_str(), Number(highest).c_str(), recorded ? L"" : L", not recorded",
                    expiry.c_str(), static_cast<unsigned>(parsed->files.size()));
  return {std::make_shared<const ReleaseManifest>(std::move(*parsed)), {}};
}

ReleaseCheck FetchSignedRelease(const std::wstring& baseUrl, const std::string& keysPem, DWORD timeoutMilliseconds) {
  // One deadline covers both downloads: Left() gives what remains, so the manifest gets only the
  // time the signature left.
  const CDeadline deadline(timeoutMilliseconds);
  const std::wstring url = baseUrl + kReleaseManifestPath;
  std::string signature;
  std::wstring why;
  // The signature is fetched first and capped at 4 KiB before any byte of the manifest is
  // downloaded.
  if (!DownloadUrlToBytes(url + kSignatureSuffix, kReleaseSignatureLimit, deadline.Left(), signature, why))
    return Refused(L"signature " + url + kSignatureSuffix + L" not downloaded, " + why);
  std::string manifest;
  if (!DownloadUrlToBytes(url, kReleaseManifestLimit, deadline.Left(), manifest, why))
    return Refused(url + L" not downloaded, " + why);
  return CheckRelease(manifest, signature, keysPem, SystemReleaseClock());
}

std::string ReleasePathOfUrl(const std::wstring& url, const std::wstring& baseUrl) {
  // For base B and url B + "/box/AllTrellan.zip" the path is "box/AllTrellan.zip". An empty base,
  // a URL of just B + "/", or a URL without "/" right after B gives empty.
  if (baseUrl.empty() || url.size() <= baseUrl.size() + 1 || url.compare(0, baseUrl.size(), baseUrl) != 0 ||
      url[baseUrl.size()] != L'/')
    return {};
  std::string path;
  for (size_t i = baseUrl.size() + 1; i < url.size(); ++i) {
    const wchar_t c = url[i];
    // A space or any non-ASCII character anywhere in the path makes the whole result empty.
    if (c < 0x21 || c > 0x7E) return {};  // a manifest path is printable ASCII; the parser judges the rest
    path += static_cast<char>(c);
  }
  return path;
}

}  // namespace trellan
