// trellan-verify-bench verify FILE SIG KEY | sha256 FILE
// verify: VerifyFileSignature over FILE (the installer's check).
// sha256: the bare CNG SHA-256 loop in 1 MiB reads, the floor the check is
// measured against. Prints "result=... seconds=... mb_per_s=...
// peak_working_set_kib=... peak_private_kib=...".
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench_measure.h"
#include "support/package_signature.h"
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

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (!((mode == L"verify" && argc == 5) || (mode == L"sha256" && argc == 3))) {
    std::fwprintf(stderr, L"usage: trellan-verify-bench verify FILE SIG KEY | sha256 FILE\n");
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
