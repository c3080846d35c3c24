/*
 * Reads configuration lines from a file in blocks, decoding them in the code page named by the
 * file's byte-order mark or in the caller's default. When the first line is the marker, it
 * switches to decoded lines. Open resets the state and hands the bytes after the mark to a
 * LineBuffer, which reads further blocks on demand and cuts lines with FindLine. ReadLine takes
 * lines from that buffer or, once the file is known to be encoded, from m_decodedLines, and blanks
 * comment lines in both cases.
 */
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
      : m_file(file), m_units(units), m_data(std::move(pending)) {}

  // Each kNeedMore reads one more block. Once a read has ended or failed, the search is told that
  // no more data follows, so a last line without a line end can still be delivered.
  bool NextLine(std::string& line) {
    for (;;) {
      const std::string_view rest = std::string_view(m_data).substr(m_start);
      size_t lineLength = 0;
      size_t consumed = 0;
      switch (FindLine(rest, m_units, m_state != State::kMore, lineLength, consumed)) {
        case LineSearch::kFound:
          line.assign(rest.substr(0, lineLength));
          m_start += consumed;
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
    // Delivered bytes are dropped first, so the buffer grows only by what is still undelivered.
    m_data.erase(0, m_start);
    m_start = 0;
    char block[kReadSize];
    DWORD got = 0;
    if (!::ReadFile(m_file, block, kReadSize, &got, nullptr)) {
      m_state = State::kError;  // read as the end of the file
      return;
    }
    if (got == 0) {
      m_state = State::kEnd;
      return;
    }
    m_data.append(block, got);
  }

  HANDLE m_file;
  TextUnits m_units;
  std::string m_data;
  size_t m_start = 0;  // bytes of m_data already delivered
  State m_state = State::kMore;
};

CConfigFileReader::CConfigFileReader() = default;

CConfigFileReader::~CConfigFileReader() { Close(); }

void CConfigFileReader::Open(unsigned defaultCodePage, const std::wstring& path) {
  Close();
  m_codePage = defaultCodePage;
  m_firstLinePending = true;
  m_encoded = false;

  m_file.reset(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  // When CreateFileW fails, m_file stays invalid, no line buffer is made and ReadLine returns
  // false at once.
  ReadByteOrderMarkAndStart(defaultCodePage);
}

void CConfigFileReader::Open(unsigned defaultCodePage, HANDLE file) {
  Close();
  m_codePage = defaultCodePage;
  m_firstLinePending = true;
  m_encoded = false;
  HANDLE copy = nullptr;
  const LARGE_INTEGER zero{};
  if (::DuplicateHandle(::GetCurrentProcess(), file, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
    m_file.reset(copy);
  // The copy shares the file position: the reading starts at the first byte.
  if (m_file && !::SetFilePointerEx(m_file.get(), zero, nullptr, FILE_BEGIN)) m_file.reset();
  ReadByteOrderMarkAndStart(defaultCodePage);
}

void CConfigFileReader::ReadByteOrderMarkAndStart(unsigned defaultCodePage) {
  if (!m_file) return;

  // Three bytes hold the longest byte-order mark.
  char head[3] = {};
  DWORD got = 0;
  if (!::ReadFile(m_file.get(), head, sizeof(head), &got, nullptr)) got = 0;
  const std::string_view headBytes(head, got);
  const ByteOrderMark mark = ReadByteOrderMark(headBytes, defaultCodePage);
  m_codePage = mark.codePage;
  // The bytes after the mark are already read: they start the line buffer.
  m_lineBuffer = std::make_unique<LineBuffer>(m_file.get(), UnitsOf(m_codePage), std::string(headBytes.substr(mark.length)));
}

bool CConfigFileReader::NextFileLine(std::string& line) { return m_lineBuffer && m_lineBuffer->NextLine(line); }

bool CConfigFileReader::SwitchToEncodedForm() {
  m_encoded = true;
  std::string content;
  if (NextFileLine(content)) {
    std::vector<std::string> lines = SplitDecoded(DecodeText(EncodedLineBytes(content, m_codePage)), UnitsOf(m_codePage));
    // The decoded bytes are split into lines in the file's own units, then reversed so that
    // pop_back yields them first to last.
    std::reverse(lines.begin(), lines.end());
    m_decodedLines = std::move(lines);
  }
  // A marker without a second line leaves no decoded lines, and ReadLine then reports the end even
  // for the marker line itself.
  return !m_decodedLines.empty();
}

bool CConfigFileReader::ReadLine(std::wstring& out) {
  out.clear();
  if (m_encoded) {
    if (m_decodedLines.empty()) return false;
    out = CodePageToWide(m_decodedLines.back(), m_codePage);
    m_decodedLines.pop_back();
  } else {
    std::string line;
    if (!NextFileLine(line)) return false;
    out = CodePageToWide(line, m_codePage);
    // Only the very first line of the file is compared with the marker.
    if (m_firstLinePending) {
      m_firstLinePending = false;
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
  // The line buffer keeps the raw handle of m_file, so it is released first.
  m_lineBuffer.reset();
  m_file.reset();
  m_decodedLines.clear();
  m_commentChars.clear();
}

}  // namespace trellan
