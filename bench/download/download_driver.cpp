// trellan-download-bench: one download, timed inside the process, for
// bench/download/run.
//
//   trellan-download-bench schedule <url> <folder\> [receive block bytes [connections]]
//       CDownSchedule, as the installer uses it (the file lands at folder + URL file name);
//       0 keeps the default block size; connections 1 fetches over one connection
//   trellan-download-bench after-list <list url> <url> <folder\>
//       as the installer runs: the tool list first, through the platform's
//       downloader (untimed), then CDownSchedule timed as in "schedule". Over
//       HTTPS the list pays what the process pays once for its first
//       certificate check, as it does in the installer
//   trellan-download-bench urlmon <url> <file>
//       the platform's stock downloader, URLDownloadToFileW
//   trellan-download-bench trust <certificate.cer>
//       adds the benchmark's own test CA (DER) to the machine Root store of
//       the build's private Wine prefix, for the HTTPS rows
//   trellan-download-bench chain <certificate.cer>
//       times building the certificate's chain twice in a fresh process: the
//       first build is what every HTTPS download's certificate check pays
//       once per process (Wine reads and checks the host's trusted roots
//       then); prints "first_chain_ms=<ms> second_chain_ms=<ms>"
//
// Prints one line: "bytes=<n> seconds=<s> peak_working_set_kib=<k>
// peak_private_kib=<k> result=<status or HRESULT>". Exit code 0 when the
// download completed.
#include <windows.h>
#include <urlmon.h>
#include <wininet.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>

#include "bench_measure.h"
#include "final_waiter.h"
#include "net/down_schedule.h"

namespace {

using trellan::bench::FinalWaiter;
using trellan::bench::Seconds;

void Report(unsigned long long bytes, double seconds, long result) {
  const trellan::bench::PeakMemory memory = trellan::bench::ReadPeakMemory();
  std::printf("bytes=%llu seconds=%.3f peak_working_set_kib=%llu peak_private_kib=%llu result=%ld\n", bytes, seconds,
              memory.workingSetKib, memory.privateKib, result);
}

int RunSchedule(const std::wstring& url, const std::wstring& folder, unsigned long blockSize, int connections) {
  trellan::CDownSchedule* scheduler = trellan::CDownSchedule::Instance();
  trellan::DownScheduleSettings settings = scheduler->GetSettings();
  if (blockSize > 0) settings.receiveBlockSize = blockSize;
  if (connections > 0) settings.maxConnections = connections;
  scheduler->SetSettings(settings);
  FinalWaiter waiter;
  scheduler->AddObserver(&waiter);
  const double start = Seconds();
  if (!scheduler->Start(url, folder, L"")) return 2;
  waiter.Wait();
  const double seconds = Seconds() - start;
  (void)scheduler->WaitForWorker(INFINITE);  // without a time-out it cannot fail
  scheduler->RemoveObserver(&waiter);
  Report(waiter.m_final.downloaded, seconds, waiter.m_final.status);
  return waiter.m_final.percent == 100 ? 0 : 1;
}

// The tool list, fetched the way the installer fetches it at start-up; into
// a file of its own, removed again.
bool FetchListFirst(const std::wstring& listUrl, const std::wstring& folder) {
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // already initialised is fine too
  (void)::DeleteUrlCacheEntryW(listUrl.c_str());              // no cached copy to serve from
  const std::wstring file = folder + L"tool-list.bench";
  const HRESULT result = ::URLDownloadToFileW(nullptr, listUrl.c_str(), file.c_str(), 0, nullptr);
  (void)::DeleteFileW(file.c_str());  // only the fetch mattered
  return SUCCEEDED(result);
}

int RunUrlmon(const std::wstring& url, const std::wstring& file) {
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // already initialised is fine too
  (void)::DeleteUrlCacheEntryW(url.c_str());                  // no cached copy to serve from
  const double start = Seconds();
  const HRESULT result = ::URLDownloadToFileW(nullptr, url.c_str(), file.c_str(), 0, nullptr);
  const double seconds = Seconds() - start;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  unsigned long long bytes = 0;
  if (::GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
    bytes = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  Report(bytes, seconds, result);
  (void)::DeleteUrlCacheEntryW(url.c_str());  // leave no 256 MiB cache entry behind
  return SUCCEEDED(result) ? 0 : 1;
}

// The DER bytes of a certificate file; empty when it cannot be read.
std::string ReadCertificate(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char der[16384];
  DWORD size = 0;
  const BOOL read = ::ReadFile(file, der, sizeof(der), &size, nullptr);
  (void)::CloseHandle(file);  // read or not, the handle goes
  return read ? std::string(der, size) : std::string();
}

int TrustCertificate(const std::wstring& path) {
  const std::string der = ReadCertificate(path);
  if (der.empty()) return 1;
  const DWORD size = static_cast<DWORD>(der.size());
  HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (!root) return 1;
  const BOOL added = ::CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        size, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  (void)::CertCloseStore(root, 0);  // the certificate is stored or not either way
  return added ? 0 : 1;
}

int TimeChain(const std::wstring& path) {
  const std::string der = ReadCertificate(path);
  PCCERT_CONTEXT certificate = der.empty() ? nullptr
                                           : ::CertCreateCertificateContext(
                                                 X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size()));
  if (!certificate) return 1;
  double milliseconds[2] = {};
  bool built = true;
  for (double& taken : milliseconds) {
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    const double start = Seconds();
    built = built && ::CertGetCertificateChain(nullptr, certificate, nullptr, nullptr, &para, 0, nullptr, &chain);
    taken = (Seconds() - start) * 1000.0;
    if (chain) ::CertFreeCertificateChain(chain);
  }
  (void)::CertFreeCertificateContext(certificate);  // the process ends here anyway
  std::printf("first_chain_ms=%.1f second_chain_ms=%.1f\n", milliseconds[0], milliseconds[1]);
  return built ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"schedule" && argc >= 4 && argc <= 6)
    return RunSchedule(argv[2], argv[3], argc >= 5 ? std::wcstoul(argv[4], nullptr, 10) : 0,
                       argc == 6 ? static_cast<int>(std::wcstol(argv[5], nullptr, 10)) : 0);
  if (mode == L"after-list" && argc == 5) return FetchListFirst(argv[2], argv[4]) ? RunSchedule(argv[3], argv[4], 0, 0) : 3;
  if (mode == L"urlmon" && argc == 4) return RunUrlmon(argv[2], argv[3]);
  if (mode == L"trust" && argc == 3) return TrustCertificate(argv[2]);
  if (mode == L"chain" && argc == 3) return TimeChain(argv[2]);
  std::fwprintf(stderr,
                L"usage: trellan-download-bench schedule <url> <folder\\> [receive block bytes [connections]]\n"
                L"       trellan-download-bench after-list <list url> <url> <folder\\>\n"
                L"       trellan-download-bench urlmon <url> <file>\n"
                L"       trellan-download-bench trust <certificate.cer>\n"
                L"       trellan-download-bench chain <certificate.cer>\n");
  return 2;
}
