/*
 * Keeps a download resumable across runs by writing and strictly parsing the text record beside
 * the target, and reopening the partial file only when the two agree. OpenPartialForResume runs
 * ReadRecordText, ParsePartialRecord and an exact URL match. It then opens the target unshared,
 * checks that it is a plain single-name file exactly `held` bytes long, and places the file
 * pointer at its end. WritePartialRecord replaces the record by deleting it and creating it anew,
 * and removes it again after a short write. ResponseValidator supplies the validator that the
 * record stores.
 */
#include "net/partial_download.h"

#include <array>

#include "net/http_socket.h"

namespace trellan {
namespace {

constexpr std::string_view kFirstLine = "trellan-partial 1";
constexpr std::string_view kFirstLineWithRanges = "trellan-partial 2";
// ReadRecordText and ParsePartialRecord share this cap, and any longer record counts as garbage.
constexpr size_t kMaxRecordBytes = 4096;

// Uses the Content-Length rule: digits only, at most 4 GiB - 1, so every number in the record fits
// a uint32_t.
bool ParseNumber(std::string_view text, uint32_t& value) { return ParseContentLength(text, value); }

// A plain file with a single name, not a link or a folder.
bool IsPlainFile(const BY_HANDLE_FILE_INFORMATION& info) {
  // When a file is opened with FILE_FLAG_OPEN_REPARSE_POINT, a link shows its own attributes here,
  // and a link count of one rules out a second name for the same file.
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
         info.nNumberOfLinks == 1;
}

// The record's bytes, at most kMaxRecordBytes + 1 of them (more means garbage).
bool ReadRecordText(const std::wstring& path, std::string& text) {
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !::GetFileInformationByHandle(file.get(), &info) || !IsPlainFile(info)) return false;
  // The buffer is one byte past the cap, so a record of 4097 or more bytes fills it, got exceeds
  // kMaxRecordBytes and the read fails.
  std::array<char, kMaxRecordBytes + 1> buffer{};
  DWORD got = 0;
  if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
  text.assign(buffer.data(), got);
  return got <= kMaxRecordBytes;
}

// "a-b,c-d": inclusive, ascending, with a gap between neighbours.
bool ParseRanges(std::string_view text, std::vector<ByteRange>& ranges) {
  ranges.clear();
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // Removing up to the comma leaves an empty rest only after a trailing comma, which the next
    // check rejects: "0-9," fails.
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
    if (comma != std::string_view::npos && text.empty()) return false;
    const size_t dash = item.find('-');
    uint32_t first = 0;
    uint32_t last = 0;
    // A last of 0xFFFFFFFF is refused because last + 1 below would wrap to 0.
    if (dash == std::string_view::npos || !ParseNumber(item.substr(0, dash), first) ||
        !ParseNumber(item.substr(dash + 1), last) || last < first || last == 0xFFFF'FFFF)
      return false;
    // Ends are exclusive, so first <= end rejects overlapping and touching ranges alike: after
    // "0-9" (end 10), "10-19" fails and "11-19" passes.
    if (!ranges.empty() && first <= ranges.back().end) return false;
    // Stored half-open: "0-1048575" becomes {0, 1048576}.
    ranges.push_back({first, last + 1});
  }
  // An empty ranges value is invalid.
  return !ranges.empty();
}

std::string FormatRanges(const std::vector<ByteRange>& ranges) {
  std::string text;
  for (const ByteRange& range : ranges) {
    if (!text.empty()) text += ',';
    // Turns the exclusive end back into the inclusive form that ParseRanges reads.
    text.append(std::to_string(range.first)).append("-").append(std::to_string(range.end - 1));
  }
  return text;
}

}  // namespace

uint32_t ResumeOffset(const PartialRecord& record) {
  // Without ranges the file holds [0, held), so resuming starts at held.
  return record.ranges.empty() ? record.held : ContiguousPrefix(record.ranges);
}

std::wstring PartialRecordPath(const std::wstring& targetPath) { return targetPath + L".resume"; }

std::string FormatPartialRecord(const PartialRecord& record) {
  // Writes version 1 unless ranges exist, and only version 2 gets a ranges line, which matches
  // what the parser accepts.
  std::string text(record.ranges.empty() ? kFirstLine : kFirstLineWithRanges);
  text.append("\nurl=").append(record.url);
  text.append("\nheld=").append(std::to_string(record.held));
  text.append("\ntotal=").append(std::to_string(record.total));
  text.append("\nvalidator=").append(record.validator).append("\n");
  if (!record.ranges.empty()) text.append("ranges=").append(FormatRanges(record.ranges)).append("\n");
  return text;
}

bool ParsePartialRecord(std::string_view text, PartialRecord& record) {
  if (text.size() > kMaxRecordBytes) return false;
  PartialRecord parsed;
  // Indexed as url, held, total, validator, ranges; this catches both duplicate and missing keys.
  bool seen[5] = {};
  bool first = true;
  bool withRanges = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // A record saved with CRLF line ends still parses.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (first) {
      if (line != kFirstLine && line != kFirstLineWithRanges) return false;
      withRanges = line == kFirstLineWithRanges;
      first = false;
      continue;
    }
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, equals);
    // Splits at the first '=', so a value may itself contain '='.
    const std::string_view value = line.substr(equals + 1);
    int index = -1;
    bool valid = false;
    if (key == "url") {
      index = 0;
      parsed.url.assign(value);
      valid = !value.empty();
    } else if (key == "held") {
      index = 1;
      valid = ParseNumber(value, parsed.held);
    } else if (key == "total") {
      index = 2;
      valid = ParseNumber(value, parsed.total);
    } else if (key == "validator") {
      index = 3;
      parsed.validator.assign(value);
      valid = IsUsableValidator(value);
    } else if (key == "ranges" && withRanges) {
      index = 4;
      valid = ParseRanges(value, parsed.ranges);
    }
    if (index < 0 || !valid || seen[index]) return false;
    seen[index] = true;
  }
  // The four common keys are mandatory; empty text fails here because nothing was seen.
  for (int i = 0; i < 4; ++i) {
    if (!seen[i]) return false;
  }
  if (withRanges != seen[4]) return false;
  // With ranges, the last range must end at held, held may not exceed total, and the ranges
  // together must hold fewer than total bytes; without them 0 < held < total. An empty or finished
  // file is therefore never taken as a partial one.
  if (withRanges) {
    if (parsed.ranges.back().end != parsed.held || parsed.held > parsed.total ||
        HeldBytes(parsed.ranges) >= parsed.total)
      return false;
  } else if (parsed.held == 0 || parsed.held >= parsed.total) {
    return false;
  }
  // The caller's record is overwritten only here, so a failed parse leaves it as it was.
  record = std::move(parsed);
  return true;
}

bool IsUsableValidator(std::string_view validator) {
  if (validator.empty() || validator.size() > kMaxValidatorLength) return false;
  // A weak ETag never matches an If-Range: the server would always answer with the whole file.
  if (validator.substr(0, 2) == "W/") return false;
  for (char c : validator) {
    // Printable ASCII only, so no CR or LF can reach the If-Range line and split the request.
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

std::string ResponseValidator(const CHttpSocket& socket) {
  std::string value;
  // A weak or overlong ETag falls through to Last-Modified.
  if (socket.FindHeaderValue("ETag", value) && IsUsableValidator(value)) return value;
  if (socket.FindHeaderValue("Last-Modified", value) && IsUsableValidator(value)) return value;
  return {};
}

bool OpenPartialForResume(const std::wstring& targetPath, std::string_view url, PartialRecord& record,
                          UniqueFile& file) {
  // Both outputs are emptied first, so every failure below leaves them empty.
  record = PartialRecord{};
  file.reset();
  std::string text;
  PartialRecord parsed;
  if (!ReadRecordText(PartialRecordPath(targetPath), text) || !ParsePartialRecord(text, parsed) || parsed.url != url)
    return false;
  // Share mode 0 keeps other openers out while this handle lives; FILE_FLAG_OPEN_REPARSE_POINT
  // opens a link itself, which IsPlainFile then rejects.
  UniqueFile partial(::CreateFileW(targetPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // A size of 4 GiB or more, or one different from held, means the record does not describe this
  // file.
  if (!partial || !::GetFileInformationByHandle(partial.get(), &info) || !IsPlainFile(info) ||
      info.nFileSizeHigh != 0 || info.nFileSizeLow != parsed.held)
    return false;
  // Writes continue from the end; with ranges, held is the end of the last range.
  const LARGE_INTEGER end{.QuadPart = parsed.held};
  if (!::SetFilePointerEx(partial.get(), end, nullptr, FILE_BEGIN)) return false;
  record = std::move(parsed);
  file = std::move(partial);
  return true;
}

bool WritePartialRecord(const std::wstring& targetPath, const PartialRecord& record) {
  const std::wstring path = PartialRecordPath(targetPath);
  (void)::DeleteFileW(path.c_str());  // fails when there is none; a link would go, not its target
  // CREATE_NEW fails when anything has reappeared at the name since the delete, so an existing
  // file or link is never written through.
  UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  const std::string text = FormatPartialRecord(record);
  DWORD written = 0;
  if (::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
      written == text.size())
    return true;
  // The file is closed first: it was opened unshared, so deleting the record could fail while this
  // handle is open.
  file.reset();
  RemovePartialRecord(targetPath);
  return false;
}

void RemovePartialRecord(const std::wstring& targetPath) {
  (void)::DeleteFileW(PartialRecordPath(targetPath).c_str());  // fails when there is none
}

void DiscardPartialDownload(const std::wstring& targetPath) {
  (void)::DeleteFileW(targetPath.c_str());  // fails when there is none
  RemovePartialRecord(targetPath);
}

}  // namespace trellan
