#pragma once
// Reads a small configuration text file line by line. It hides the file's
// encoding (byte-order mark or the caller's default code page), the three
// kinds of line end, and the encoded form: a first line equal to
// kConfigMarkerLine announces that the second line holds the whole content,
// encoded with the program's own Base64 alphabet.
//
// Use: Open, ReadLine until it returns false, Close (also done on destruction).
// One thread at a time; no locks.
#include <memory>
#include <string>
#include <vector>

#include "support/unique_handle.h"

namespace trellan {

inline constexpr wchar_t kConfigMarkerLine[] = L"kavomi trellan config encrypt V1";

class CConfigFileReader {
 public:
  CConfigFileReader();
  ~CConfigFileReader();
  CConfigFileReader(const CConfigFileReader&) = delete;
  CConfigFileReader& operator=(const CConfigFileReader&) = delete;

  // Opens the file (read and write sharing, existing files only) and reads its
  // byte-order mark. A file that cannot be opened reads as a file without lines.
  void Open(unsigned defaultCodePage, const std::wstring& path);

  // Delivers the next line without its line end; a line that starts with one
  // of m_commentChars is delivered empty. False when no line is left.
  bool ReadLine(std::wstring& out);

  void Close();

  // Characters that start a comment line; empty after Open.
  std::wstring m_commentChars;

  unsigned CodePage() const { return codePage_; }

 private:
  class LineBuffer;

  bool NextFileLine(std::string& line);
  bool SwitchToEncodedForm();

  UniqueFile file_;
  std::unique_ptr<LineBuffer> lineBuffer_;
  unsigned codePage_ = 0;
  bool firstLinePending_ = true;
  bool encoded_ = false;
  std::vector<std::string> decodedLines_;  // last line first: the next line is taken from the back
};

// The encoded form's codec: four characters into up to three bytes, like
// Base64 with the program's own alphabet and fill characters.
std::string DecodeText(std::string_view text);
std::string EncodeText(std::string_view bytes);

}  // namespace trellan
