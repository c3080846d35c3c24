#pragma once
// The local tool list names the products whose tool package installs as a
// stand-alone program with its own desktop shortcut instead of as a plug-in
// of the client. It is fetched once per process, when the install context is
// created, read, and deleted from disk again.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/tool_list_fetch.h"

namespace trellan {

// The tool list fetch ends within this time whatever the server does
// (connection, answer and body together): the install does not start until
// it has ended.
inline constexpr DWORD kToolListFetchMilliseconds = 10000;
// Beyond that bound, for reading the downloaded list; a list that has not
// been read by then is discarded.
inline constexpr DWORD kToolListReadMilliseconds = 500;

// Downloads "LocalToolList.dat" from the distribution server into the common
// application data folder, reads its records and deletes the file. Returns
// the keys (field 0 + "_" + field 1 of each line with at least six fields).
// A failed or timed-out download gives an empty list, as does a list whose
// signature fails with a package key; `problem`, unless null, then receives
// why in a few words for the log ("not downloaded, HRESULT ...", "signature
// not valid, ..."), and is emptied when the list was read.
std::vector<std::wstring> FetchLocalToolList(std::wstring* problem = nullptr);

// The same with what a copy with the publisher's package key fetches first:
// the signed release manifest (app/signed_release.h). Without a manifest that
// counts no list is fetched; the list counts only as its line lists it
// (app/signed_tool_list.h), read through the handle that was checked.
// Without a key, the list as above and no manifest. All of it ends within
// kToolListFetchMilliseconds.
ToolListResult FetchToolListAndRelease();

// Downloads `url` to `path` through the system downloader, bypassing the URL
// cache. True when the download succeeded within `timeoutMilliseconds` and
// the file exists. A download still running at the time-out is abandoned:
// it goes on into a private temporary file that it deletes when it ends, so
// it never writes `path` or anything else a later step or run reads.
// `result`, unless null, receives the downloader's HRESULT (HRESULT of
// ERROR_TIMEOUT when it was abandoned). With a `limit`, a download known to
// be larger (announced so, or more bytes arriving) is ended at once and
// fails with HRESULT of ERROR_FILE_TOO_LARGE.
[[nodiscard]] bool DownloadUrlToFile(const std::wstring& url, const std::wstring& path,
                                     DWORD timeoutMilliseconds = kToolListFetchMilliseconds,
                                     HRESULT* result = nullptr, std::uint64_t limit = UINT64_MAX);

// Downloads `url` as DownloadUrlToFile does, capped at `limit` bytes, into a
// private file that is read into `bytes` and deleted. False, with `why` in a
// few words, when the download fails, takes longer than
// `timeoutMilliseconds` or is larger than the limit.
[[nodiscard]] bool DownloadUrlToBytes(const std::wstring& url, std::uint64_t limit, DWORD timeoutMilliseconds,
                                      std::string& bytes, std::wstring& why);

}  // namespace trellan
