#pragma once
// Reads a small configuration text file line by line. It hides the file's
// encoding (byte-order mark or the caller's default code page), the three
// kinds of line end, and the encoded form (config_codec.h).
//
// Use: Open, ReadLine until it returns false, Close (also done on destruction).
// One thread at a time; no locks.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/unique_handle.h"

namespace trellan {

class CConfigFileReader {
 public:
  CConfigFileReader();
  ~CConfigFileReader();
  CConfigFileReader(const CConfigFileReader&) = delete;
  CConfigFileReader& operator=(const CConfigFileReader&) = delete;

  // Opens the file (read and write sharing, existing files only) and reads its
  // byte-order mark. A file that cannot be opened reads as a file without lines.
  void Open(unsigned defaultCodePage, const std::wstring& path);
  // The same through an open file (a file checked through this handle): the
  // reader reads from its first byte through a copy of the handle, never by name.
  void Open(unsigned defaultCodePage, HANDLE file);

  // Delivers the next line without its line end; a line that starts with one
  // of m_commentChars is delivered empty. False when no line is left.
  bool ReadLine(std::wstring& out);

  void Close();

  // Characters that start a comment line; empty after Open.
  std::wstring m_commentChars;

  unsigned CodePage() const { return m_codePage; }
  // True once the first line has shown the file to be in the encoded form.
  bool IsEncoded() const { return m_encoded; }

 private:
  class LineBuffer;

  void ReadByteOrderMarkAndStart(unsigned defaultCodePage);
  bool NextFileLine(std::string& line);
  bool SwitchToEncodedForm();

  UniqueFile m_file;
  std::unique_ptr<LineBuffer> m_lineBuffer;
  unsigned m_codePage = 0;
  bool m_firstLinePending = true;
  bool m_encoded = false;
  std::vector<std::string> m_decodedLines;  // last line first: the next line is taken from the back
};

}  // namespace trellan
