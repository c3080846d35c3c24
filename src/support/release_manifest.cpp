/*
 * Parses the release manifest text line by line into a ReleaseManifest and refuses the whole text
 * at the first fault. Each line is cut at LF, loses a trailing CR and is checked for printable
 * ASCII. The first line must be the format line. Each later line is split into single-space
 * fields, and its first field picks the release, expires or file rule. The helper parsers for
 * numbers, dates, hex digests and paths each accept one exact spelling. Faults turns a refusal
 * into an empty result and writes the reason to the caller's string.
 */
#include "support/release_manifest.h"

#include <cwchar>
#include <set>

namespace trellan {
namespace {

constexpr std::string_view kFormatLine = "trellan-release 1";
constexpr size_t kPathLimit = 512;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number without sign or leading zeros that fits 64 bits.
bool ParseNumber(std::string_view text, std::uint64_t& out) {
  // A lone "0" passes, but "007" does not, so each number has one spelling.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying: with value 1844674407370955161, digit 5 passes and gives
    // UINT64_MAX, while digit 6 fails because (UINT64_MAX - 6) / 10 is 1844674407370955160.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

bool ParseDate(std::string_view text, ReleaseDate& out) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (!IsDigit(text[i])) return false;
  const auto number = [&](size_t at, size_t length) {
    int value = 0;
    for (size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  ReleaseDate date{number(0, 4), number(5, 2), number(8, 2)};
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Four digits keep the year at or below 9999, so only the lower year bound and the month and day
  // ranges need checking here.
  if (date.year < 1970 || date.month < 1 || date.month > 12 || date.day < 1) return false;
  // Gregorian rule: 2000 is a leap year and 2100 is not, so 2100-02-29 is refused while 2000-02-29
  // passes.
  const bool leap = (date.year % 4 == 0 && date.year % 100 != 0) || date.year % 400 == 0;
  const int days = kDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
  if (date.day > days) return false;
  out = date;
  return true;
}

bool ParseHexDigest(std::string_view text, Sha256Digest& out) {
  // Exactly 64 characters for the 32 digest bytes.
  if (text.size() != 2 * out.size()) return false;
  const auto nibble = [](char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case too: one spelling per digest
  };
  for (size_t i = 0; i < out.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // Two digits make one byte, high one first: "a5" gives 10 << 4 | 5, which is 0xA5.
    out[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return true;
}

// Letters, digits and "._-" in segments split by single "/"; no segment empty, "." or "..".
bool IsListedPath(std::string_view path) {
  if (path.empty() || path.size() > kPathLimit) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // Without a further slash the segment runs to the end. An empty segment comes from a leading
    // "/", a trailing "/" or "//", as in "a//b", and is refused.
    const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    for (const char c : segment) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      if (!letter && !IsDigit(c) && c != '.' && c != '_' && c != '-') return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// The fields of `line` split at single spaces; an empty field (two spaces,
// a space at either end) makes the line malformed.
bool SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  size_t start = 0;
  for (;;) {
    const size_t space = line.find(' ', start);
    const std::string_view field = line.substr(start, space == std::string_view::npos ? line.npos : space - start);
    if (field.empty()) return false;
    fields.push_back(field);
    if (space == std::string_view::npos) return true;
    start = space + 1;
  }
}

class Faults {
 public:
  explicit Faults(std::string* why) : m_why(why) {}
  std::nullopt_t At(size_t line, const char* text) {
    if (m_why) *m_why = (line ? "line " + std::to_string(line) + ": " : std::string()) + text;
    return std::nullopt;
  }

 private:
  std::string* m_why;
};

}  // namespace

// A linear scan with exact comparison. Because duplicates are refused case-blind during parsing,
// at most one entry can match.
const ReleaseFile* ReleaseManifest::Find(std::string_view path) const {
  for (const ReleaseFile& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

std::optional<ReleaseManifest> ParseReleaseManifest(std::string_view text, std::string* why) {
  Faults fault(why);
  if (text.size() > kReleaseManifestLimit) return fault.At(0, "larger than 1 MiB");
  ReleaseManifest manifest;
  bool haveRelease = false;
  std::set<std::string> paths;  // lower case: one line per path, case-blind as the download names are
  std::vector<std::string_view> fields;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    // A final line without LF runs to the end of the text. A text ending in LF stops the loop
    // there, so it adds no empty last line; "\n\n" at the end does add one, and that line then
    // fails SplitFields.
    std::string_view line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    for (const char c : line)
      if (c < 0x20 || c > 0x7E) return fault.At(number, "a character outside printable ASCII");
    if (number == 1) {
      if (line != kFormatLine) return fault.At(number, "not \"trellan-release 1\"");
      continue;
    }
    if (!SplitFields(line, fields)) return fault.At(number, "empty, or not single spaces between fields");
    const std::string_view key = fields[0];
    if (key == "release") {
      if (haveRelease) return fault.At(number, "a second release line");
      // ParseNumber writes into manifest.release only on success, and zero is refused afterwards.
      if (fields.size() != 2 || !ParseNumber(fields[1], manifest.release) || manifest.release == 0)
        return fault.At(number, "release not a positive number");
      haveRelease = true;
    } else if (key == "expires") {
      // The optional itself records whether an expires line was already seen.
      if (manifest.expires) return fault.At(number, "a second expires line");
      ReleaseDate date;
      if (fields.size() != 2 || !ParseDate(fields[1], date)) return fault.At(number, "expires not a date YYYY-MM-DD");
      manifest.expires = date;
    } else if (key == "file") {
      if (fields.size() != 4) return fault.At(number, "a file line has path, size and SHA-256");
      ReleaseFile file;
      file.path = std::string(fields[1]);
      if (!IsListedPath(file.path)) return fault.At(number, "path not usable");
      if (!ParseNumber(fields[2], file.size)) return fault.At(number, "size not a number");
      if (!ParseHexDigest(fields[3], file.sha256)) return fault.At(number, "SHA-256 not 64 lower-case hex digits");
      std::string folded = file.path;
      // An ASCII-only fold is enough, because the line has already been checked to be printable
      // ASCII.
      for (char& c : folded) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      if (!paths.insert(folded).second) return fault.At(number, "a path listed twice");
      manifest.files.push_back(std::move(file));
    } else {
      return fault.At(number, "unknown key");
    }
  }
  // Reached only for an empty text, since any text yields at least one line.
  if (number == 0) return fault.At(0, "empty");
  if (!haveRelease) return fault.At(0, "no release line");
  return manifest;
}

std::wstring ReleaseDateText(const ReleaseDate& date) {
  wchar_t text[16] = {};
  (void)std::swprintf(text, 16, L"%04d-%02d-%02d", date.year, date.month, date.day);  // fits
  // The wide string is built up to the NUL that swprintf writes.
  return text;
}

}  // namespace trellan
