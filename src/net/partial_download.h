#pragma once
// A download kept across runs: the partial file itself, at the download's own
// target path, and beside it a small text record (target path + ".resume"):
//
//   trellan-partial 1
//   url=<the URL given to Start, UTF-8>
//   held=<bytes in the partial file>
//   total=<the size the server announced>
//   validator=<the server's strong ETag, else its Last-Modified>
//
// A download fetched in ranges may hold bytes past a gap; its record is
// "trellan-partial 2" with one more line, the ranges held (first-last byte,
// inclusive, ascending, apart from each other), the last ending at `held`:
//
//   ranges=0-1048575,4194304-5242879
//
// The folder that holds both may be writable by every user, so the record is
// never trusted beyond choosing where a Range request starts: the finished
// file must be verified before use. A record that does not parse, names
// another URL, lacks a usable validator, or does not match the partial file's
// size means "start afresh". The record's bytes reach the request only as a
// validator of printable characters with a bounded length.
#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/byte_range.h"
#include "support/unique_handle.h"

namespace trellan {

class CHttpSocket;

struct PartialRecord {
  std::string url;  // UTF-8
  uint32_t held = 0;  // the partial file's size
  uint32_t total = 0;
  std::string validator;
  // Empty: the file holds [0, held). Otherwise every range it holds, merged,
  // fewer bytes than `total` in all, the last one ending at `held`.
  std::vector<ByteRange> ranges;
};

// Where a resumed download asks the server to start: the end of the bytes
// held from byte 0 on.
uint32_t ResumeOffset(const PartialRecord& record);

// The record's path for a download's target path.
std::wstring PartialRecordPath(const std::wstring& targetPath);

// The record's text, and back. Parsing is strict: the first line, every key
// of its form exactly once, plain decimal numbers, 0 < held < total (held <=
// total with ranges, which must be as described above), a usable validator.
std::string FormatPartialRecord(const PartialRecord& record);
[[nodiscard]] bool ParsePartialRecord(std::string_view text, PartialRecord& record);

// A value that may travel in an If-Range line: 1 to kMaxValidatorLength
// printable ASCII characters, and not a weak ETag ("W/...").
inline constexpr size_t kMaxValidatorLength = 200;
[[nodiscard]] bool IsUsableValidator(std::string_view validator);

// The validator of a response: its ETag unless that is weak or unusable,
// else its Last-Modified; empty when it has neither.
std::string ResponseValidator(const CHttpSocket& socket);

// A kept partial download that the next run may continue: the record matches
// `url`, and the partial file is a plain file of exactly `held` bytes with a
// single name (no link planted to another file). On success `file` is open
// for writing, unshared, positioned at its end, and `record` holds the
// record; otherwise both are left empty.
[[nodiscard]] bool OpenPartialForResume(const std::wstring& targetPath, std::string_view url, PartialRecord& record,
                                        UniqueFile& file);

// Writes the record beside the target; never through a link planted at the
// record's name. False when it could not be written (no record is left then).
[[nodiscard]] bool WritePartialRecord(const std::wstring& targetPath, const PartialRecord& record);

// Removes the record only (the file it described has changed).
void RemovePartialRecord(const std::wstring& targetPath);

// Removes a kept partial download: the file at `targetPath` and its record.
// The progress page calls it when a finished file fails verification.
void DiscardPartialDownload(const std::wstring& targetPath);

}  // namespace trellan
