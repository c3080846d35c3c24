// trellan-verify-bench verify FILE SIG KEY | sha256 FILE
//                      | download URL FOLDER\ | checked-download URL FOLDER\ BASE_URL MANIFEST SIG KEY
// verify: VerifyFileSignature over FILE (the installer's check).
// sha256: the bare CNG SHA-256 loop in 1 MiB reads, the floor the check is
// measured against. Prints "result=... seconds=... mb_per_s=...
// peak_working_set_kib=... peak_private_kib=...".
// download: CDownSchedule's download of URL, nothing checked.
// checked-download: the same with a keyed copy's check: the manifest's
// signature verified and parsed, the download bound to URL's line and hashed
// as it arrives; the time counts both. Prints "result=... seconds=... bytes=...
// mb_per_s=... peak_working_set_kib=... peak_private_kib=...".
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/signed_release.h"
#include "bench_measure.h"
#include "final_waiter.h"
#include "net/down_schedule.h"
#include "net/expected_download.h"
#include "support/package_signature.h"
#include "support/release_manifest.h"
#include "support/system_library.h"
#include "support/unique_handle.h"

namespace {

using trellan::SystemFunction;

std::string ReadAll(const wchar_t* path) {
  trellan::UniqueFile file(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  std::string bytes;
  char block[4096];
  DWORD got = 0;
  while (file && ::ReadFile(file.get(), block, sizeof(block), &got, nullptr) && got > 0) bytes.append(block, got);
  return bytes;
}

// The platform's SHA-256 over the whole file, 1 MiB per read; true on success.
bool BareSha256(HANDLE file) {
  using OpenFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
  using CloseFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, ULONG);
  using CreateFn = NTSTATUS WINAPI(BCRYPT_ALG_HANDLE, BCRYPT_HASH_HANDLE*, PUCHAR, ULONG, PUCHAR, ULONG, ULONG);
  using DataFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG);
  using DestroyFn = NTSTATUS WINAPI(BCRYPT_HASH_HANDLE);
  auto* open = SystemFunction<OpenFn>(L"bcrypt.dll", "BCryptOpenAlgorithmProvider");
  auto* close = SystemFunction<CloseFn>(L"bcrypt.dll", "BCryptCloseAlgorithmProvider");
  auto* create = SystemFunction<CreateFn>(L"bcrypt.dll", "BCryptCreateHash");
  auto* data = SystemFunction<DataFn>(L"bcrypt.dll", "BCryptHashData");
  auto* finish = SystemFunction<DataFn>(L"bcrypt.dll", "BCryptFinishHash");
  auto* destroy = SystemFunction<DestroyFn>(L"bcrypt.dll", "BCryptDestroyHash");
  if (!open || !close || !create || !data || !finish || !destroy) return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(open(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return false;
  bool ok = BCRYPT_SUCCESS(create(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  std::vector<unsigned char> buffer(1024 * 1024);
  DWORD got = 0;
  while (ok && ::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) && got > 0)
    ok = BCRYPT_SUCCESS(data(hash, buffer.data(), got, 0));
  unsigned char digest[32];
  ok = ok && BCRYPT_SUCCESS(finish(hash, digest, sizeof(digest), 0));
  if (hash) (void)destroy(hash);  // a benchmark: nothing to do about a failed release
  (void)close(algorithm, 0);
  return ok;
}

// One download with the installer's scheduler; with a manifest, bound to its line.
int RunDownload(const std::wstring& url, const std::wstring& folder, const std::wstring* baseUrl,
                const wchar_t* manifestFile, const wchar_t* signatureFile, const wchar_t* keyFile) {
  trellan::CDownSchedule* scheduler = trellan::CDownSchedule::Instance();
  trellan::bench::FinalWaiter waiter;
  scheduler->AddObserver(&waiter);
  const std::string manifestBytes = manifestFile ? ReadAll(manifestFile) : std::string();
  const std::string signature = signatureFile ? ReadAll(signatureFile) : std::string();
  const std::string key = keyFile ? ReadAll(keyFile) : std::string();
  const double start = trellan::bench::Seconds();
  std::shared_ptr<trellan::CExpectedDownload> expected;
  if (baseUrl) {
    // What startup does once (the registry floor aside), then the download's line.
    if (trellan::VerifyBytesSignature(manifestBytes, signature, key) != trellan::SignatureCheck::kValid) return 3;
    const std::optional<trellan::ReleaseManifest> manifest = trellan::ParseReleaseManifest(manifestBytes);
    const trellan::ReleaseFile* line = manifest ? manifest->Find(trellan::ReleasePathOfUrl(url, *baseUrl)) : nullptr;
    if (!line) return 3;
    expected = std::make_shared<trellan::CExpectedDownload>(line->size, line->sha256);
  }
  if (!scheduler->Start(url, folder, L"", trellan::PartialDownload::kDiscard, expected)) return 2;
  waiter.Wait();
  const double seconds = trellan::bench::Seconds() - start;
  (void)scheduler->WaitForWorker(INFINITE);  // without a time-out it cannot fail
  scheduler->RemoveObserver(&waiter);
  const bool matched = expected && expected->Take().valid();
  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  const char* result = waiter.m_final.percent != 100 ? "failed" : !baseUrl ? "downloaded" : matched ? "matched" : "unmatched";
  std::printf("result=%s seconds=%.3f bytes=%u mb_per_s=%.1f peak_working_set_kib=%llu peak_private_kib=%llu\n", result,
              seconds, waiter.m_final.downloaded, waiter.m_final.downloaded / 1e6 / seconds, memory.workingSetKib,
              memory.privateKib);
  return waiter.m_final.percent == 100 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"download" && argc == 4) return RunDownload(argv[2], argv[3], nullptr, nullptr, nullptr, nullptr);
  if (mode == L"checked-download" && argc == 8) {
    const std::wstring baseUrl = argv[4];
    return RunDownload(argv[2], argv[3], &baseUrl, argv[5], argv[6], argv[7]);
  }
  if (!((mode == L"verify" && argc == 5) || (mode == L"sha256" && argc == 3))) {
    std::fwprintf(stderr, L"usage: trellan-verify-bench verify FILE SIG KEY | sha256 FILE | download URL FOLDER\\ | "
                          L"checked-download URL FOLDER\\ BASE_URL MANIFEST SIG KEY\n");
    return 2;
  }
  trellan::UniqueFile file(::CreateFileW(argv[2], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.get(), &size)) return 1;
  std::string result;
  double seconds = 0;
  if (mode == L"verify") {
    const std::string signature = ReadAll(argv[3]);
    const std::string key = ReadAll(argv[4]);
    const double start = trellan::bench::Seconds();
    result = trellan::SignatureCheckName(trellan::VerifyFileSignature(file.get(), signature, key));
    seconds = trellan::bench::Seconds() - start;
  } else {
    const double start = trellan::bench::Seconds();
    result = BareSha256(file.get()) ? "hashed" : "failed";
    seconds = trellan::bench::Seconds() - start;
  }
  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  std::printf("result=%s seconds=%.3f mb_per_s=%.1f peak_working_set_kib=%llu peak_private_kib=%llu\n",
              result.c_str(), seconds, static_cast<double>(size.QuadPart) / 1e6 / seconds, memory.workingSetKib,
              memory.privateKib);
  return 0;
}
