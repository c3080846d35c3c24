#include "support/config_file_reader.h"

#include <windows.h>

#include <algorithm>

#include "support/config_codec.h"
#include "support/text_codec.h"
#include "support/text_lines.h"

namespace trellan {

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

}  // namespace trellan
