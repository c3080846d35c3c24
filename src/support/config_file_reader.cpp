#include "support/config_file_reader.h"

#include <windows.h>

#include <algorithm>
#include <array>

#include "support/config_codec_key.h"
#include "support/text_codec.h"

namespace trellan {
namespace {

// The encoded form's alphabet: position i holds kBase64Characters[(i *
// stride + offset) mod 64]. The stride is odd, so every character is taken
// exactly once. Stride, offset and the two fill characters are the build's
// key settings (config_codec_key.h).
constexpr char kBase64Characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr unsigned kAlphabetStride = kConfigAlphabetStride;
constexpr unsigned kAlphabetOffset = kConfigAlphabetOffset;
constexpr char kFirstFill = kConfigFirstFill;
constexpr char kSecondFill = kConfigSecondFill;

constexpr bool InBase64Alphabet(char c) {
  for (char member : kBase64Characters)
    if (member == c && c != '\0') return true;
  return false;
}

static_assert(sizeof(kBase64Characters) == 65);
static_assert(kAlphabetStride % 2 == 1 && kAlphabetStride < 64 && kAlphabetOffset < 64);
static_assert(!InBase64Alphabet(kFirstFill) && !InBase64Alphabet(kSecondFill) && kFirstFill != kSecondFill,
              "the fill characters must differ and stand outside the alphabet");

struct Codec {
  std::array<char, 64> alphabet{};
  std::array<unsigned char, 256> values{};  // every character outside the alphabet maps to 0
};

const Codec& TheCodec() {
  static const Codec codec = [] {
    Codec built;
    for (unsigned i = 0; i < 64; ++i) {
      const char c = kBase64Characters[(i * kAlphabetStride + kAlphabetOffset) % 64];
      built.alphabet[i] = c;
      built.values[static_cast<unsigned char>(c)] = static_cast<unsigned char>(i);
    }
    return built;
  }();
  return codec;
}

// Files in UTF-16 are split on two-byte units; every other file byte by byte.
struct TextUnits {
  size_t width = 1;
  bool bigEndian = false;

  unsigned At(std::string_view data, size_t pos) const {
    const auto first = static_cast<unsigned char>(data[pos]);
    if (width == 1) return first;
    const auto second = static_cast<unsigned char>(data[pos + 1]);
    return bigEndian ? (first << 8) | second : (second << 8) | first;
  }
};

TextUnits UnitsOf(unsigned codePage) {
  if (codePage == kCodePageUtf16LE) return {2, false};
  if (codePage == kCodePageUtf16BE) return {2, true};
  return {1, false};
}

enum class LineSearch { kFound, kNeedMore, kNoLine };

// Looks for the first line of `data`. A line ends at LF, at CR LF, or at a CR
// that is not followed by LF; a CR that is the last unit of the data waits for
// more data unless `atEnd`. At the end the rest of the data is the last line
// (a piece shorter than one unit is dropped). On kFound, `lineLength` is the
// line without its end and `consumed` includes the end.
LineSearch FindLine(std::string_view data, TextUnits units, bool atEnd, size_t& lineLength, size_t& consumed) {
  const size_t w = units.width;
  for (size_t i = 0; i + w <= data.size(); i += w) {
    const unsigned unit = units.At(data, i);
    if (unit == '\n') {
      lineLength = i;
      consumed = i + w;
      return LineSearch::kFound;
    }
    if (unit != '\r') continue;
    if (i + 2 * w <= data.size()) {
      lineLength = i;
      consumed = units.At(data, i + w) == '\n' ? i + 2 * w : i + w;
      return LineSearch::kFound;
    }
    if (!atEnd) return LineSearch::kNeedMore;
    lineLength = i;
    consumed = i + w;
    return LineSearch::kFound;
  }
  if (!atEnd) return LineSearch::kNeedMore;
  if (data.size() < w) return LineSearch::kNoLine;
  lineLength = consumed = data.size();
  return LineSearch::kFound;
}

// Splits decoded content at every LF; one CR before it is dropped; a last
// piece after the final LF counts only when it is not empty.
std::vector<std::string> SplitDecoded(std::string_view bytes, TextUnits units) {
  std::vector<std::string> lines;
  const size_t w = units.width;
  size_t start = 0;
  for (size_t i = 0; i + w <= bytes.size(); i += w) {
    if (units.At(bytes, i) != '\n') continue;
    size_t end = i;
    if (end >= start + w && units.At(bytes, end - w) == '\r') end -= w;
    lines.emplace_back(bytes.substr(start, end - start));
    start = i + w;
  }
  if (start < bytes.size()) {
    std::string_view last = bytes.substr(start);
    if (last.size() >= w && units.At(last, last.size() - w) == '\r') last.remove_suffix(w);
    if (!last.empty()) lines.emplace_back(last);
  }
  return lines;
}

struct ByteOrderMark {
  unsigned codePage;
  size_t length;  // 0 when the bytes carry no mark
};

ByteOrderMark ReadByteOrderMark(std::string_view head, unsigned defaultCodePage) {
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") return {kCodePageUtf8, 3};
  if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") return {kCodePageUtf16LE, 2};
  if (head.size() >= 2 && head.substr(0, 2) == "\xFE\xFF") return {kCodePageUtf16BE, 2};
  return {defaultCodePage, 0};
}

// The encoded content is ASCII; in a UTF-16 file it is narrowed before decoding.
std::string EncodedLineBytes(const std::string& line, unsigned codePage) {
  if (UnitsOf(codePage).width == 1) return line;
  return WideToCodePage(CodePageToWide(line, codePage), kCodePageUtf8);
}

// The marker line as the bytes of a file in `codePage` (ASCII in all single-byte ones).
std::string MarkerBytes(unsigned codePage) {
  return WideToCodePage(kConfigMarkerLine, UnitsOf(codePage).width == 1 ? kCodePageUtf8 : codePage);
}

}  // namespace

// Holds data read from the file but not yet delivered.
class CConfigFileReader::LineBuffer {
 public:
  LineBuffer(HANDLE file, TextUnits units, std::string pending)
      : file_(file), units_(units), data_(std::move(pending)) {}

  bool NextLine(std::string& line) {
    for (;;) {
      const std::string_view rest = std::string_view(data_).substr(start_);
      size_t lineLength = 0;
      size_t consumed = 0;
      switch (FindLine(rest, units_, state_ != State::kMore, lineLength, consumed)) {
        case LineSearch::kFound:
          line.assign(rest.substr(0, lineLength));
          start_ += consumed;
          return true;
        case LineSearch::kNoLine:
          return false;
        case LineSearch::kNeedMore:
          ReadMore();
          break;
      }
    }
  }

 private:
  enum class State { kMore, kEnd, kError };
  static constexpr DWORD kReadSize = 128;

  void ReadMore() {
    data_.erase(0, start_);
    start_ = 0;
    char block[kReadSize];
    DWORD got = 0;
    if (!::ReadFile(file_, block, kReadSize, &got, nullptr)) {
      state_ = State::kError;  // read as the end of the file
      return;
    }
    if (got == 0) {
      state_ = State::kEnd;
      return;
    }
    data_.append(block, got);
  }

  HANDLE file_;
  TextUnits units_;
  std::string data_;
  size_t start_ = 0;  // bytes of data_ already delivered
  State state_ = State::kMore;
};

CConfigFileReader::CConfigFileReader() = default;

CConfigFileReader::~CConfigFileReader() { Close(); }

void CConfigFileReader::Open(unsigned defaultCodePage, const std::wstring& path) {
  Close();
  codePage_ = defaultCodePage;
  firstLinePending_ = true;
  encoded_ = false;

  file_.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file_) return;

  char head[3] = {};
  DWORD got = 0;
  if (!::ReadFile(file_.get(), head, sizeof(head), &got, nullptr)) got = 0;
  const std::string_view headBytes(head, got);
  const ByteOrderMark mark = ReadByteOrderMark(headBytes, defaultCodePage);
  codePage_ = mark.codePage;
  // The bytes after the mark are already read: they start the line buffer.
  lineBuffer_ = std::make_unique<LineBuffer>(file_.get(), UnitsOf(codePage_), std::string(headBytes.substr(mark.length)));
}

bool CConfigFileReader::NextFileLine(std::string& line) { return lineBuffer_ && lineBuffer_->NextLine(line); }

bool CConfigFileReader::SwitchToEncodedForm() {
  encoded_ = true;
  std::string content;
  if (NextFileLine(content)) {
    std::vector<std::string> lines = SplitDecoded(DecodeText(EncodedLineBytes(content, codePage_)), UnitsOf(codePage_));
    std::reverse(lines.begin(), lines.end());
    decodedLines_ = std::move(lines);
  }
  return !decodedLines_.empty();
}

bool CConfigFileReader::ReadLine(std::wstring& out) {
  out.clear();
  if (encoded_) {
    if (decodedLines_.empty()) return false;
    out = CodePageToWide(decodedLines_.back(), codePage_);
    decodedLines_.pop_back();
  } else {
    std::string line;
    if (!NextFileLine(line)) return false;
    out = CodePageToWide(line, codePage_);
    if (firstLinePending_) {
      firstLinePending_ = false;
      if (out == kConfigMarkerLine) {
        out.clear();  // the marker itself reads as an empty line
        if (!SwitchToEncodedForm()) return false;
      }
    }
  }
  if (!out.empty() && m_commentChars.find(out.front()) != std::wstring::npos) out.clear();
  return true;
}

void CConfigFileReader::Close() {
  lineBuffer_.reset();
  file_.reset();
  decodedLines_.clear();
  m_commentChars.clear();
}

std::string DecodeText(std::string_view text) {
  const Codec& codec = TheCodec();
  std::string characters;
  characters.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') characters.push_back(c);
  }
  // A short last group is completed with fill characters; a single character
  // cannot make a byte and is dropped.
  switch (characters.size() % 4) {
    case 1: characters.pop_back(); break;
    case 2: characters += {kFirstFill, kSecondFill}; break;
    case 3: characters += kSecondFill; break;
    default: break;
  }

  std::string bytes;
  bytes.reserve(characters.size() / 4 * 3);
  auto value = [&codec](char c) { return static_cast<unsigned>(codec.values[static_cast<unsigned char>(c)]); };
  for (size_t i = 0; i + 4 <= characters.size(); i += 4) {
    unsigned v = (value(characters[i]) << 18) | (value(characters[i + 1]) << 12);
    bytes.push_back(static_cast<char>((v >> 16) & 0xFF));
    if (characters[i + 2] == kFirstFill) continue;
    v |= value(characters[i + 2]) << 6;
    bytes.push_back(static_cast<char>((v >> 8) & 0xFF));
    if (characters[i + 3] == kSecondFill) continue;
    bytes.push_back(static_cast<char>((v | value(characters[i + 3])) & 0xFF));
  }
  return bytes;
}

std::string EncodeText(std::string_view bytes) {
  const Codec& codec = TheCodec();
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t count = std::min<size_t>(3, bytes.size() - i);
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (count > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (count > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
    text.push_back(codec.alphabet[(v >> 18) & 63]);
    text.push_back(codec.alphabet[(v >> 12) & 63]);
    text.push_back(count > 1 ? codec.alphabet[(v >> 6) & 63] : kFirstFill);
    text.push_back(count > 2 ? codec.alphabet[v & 63] : kSecondFill);
  }
  return text;
}

std::string EncodeConfigFile(std::string_view plainFile) {
  const ByteOrderMark mark = ReadByteOrderMark(plainFile, kCodePageUtf8);
  const std::string text =
      WideToCodePage(kConfigMarkerLine, kCodePageUtf8) + "\r\n" + EncodeText(plainFile.substr(mark.length)) + "\r\n";
  std::string file(plainFile.substr(0, mark.length));
  if (UnitsOf(mark.codePage).width == 1)
    file += text;
  else
    file += WideToCodePage(CodePageToWide(text, kCodePageUtf8), mark.codePage);
  return file;
}

bool DecodeConfigFile(std::string_view encodedFile, std::string& plainFile) {
  const ByteOrderMark mark = ReadByteOrderMark(encodedFile, kCodePageUtf8);
  const TextUnits units = UnitsOf(mark.codePage);
  std::string_view rest = encodedFile.substr(mark.length);
  size_t lineLength = 0;
  size_t consumed = 0;
  if (FindLine(rest, units, true, lineLength, consumed) != LineSearch::kFound ||
      rest.substr(0, lineLength) != MarkerBytes(mark.codePage))
    return false;
  rest.remove_prefix(consumed);
  std::string content;
  if (FindLine(rest, units, true, lineLength, consumed) == LineSearch::kFound)
    content = EncodedLineBytes(std::string(rest.substr(0, lineLength)), mark.codePage);
  plainFile.assign(encodedFile.substr(0, mark.length));
  plainFile += DecodeText(content);
  return true;
}

}  // namespace trellan
