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
#include <string_view>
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
//
// The alphabet is a permutation of the 64 Base64 characters, built once at run
// time; the first fill character ends a group after one byte, the second after
// two. DecodeText skips CR and LF wherever they stand. A last group that lacks
// characters gives what its characters hold: one character gives nothing, two
// give one byte, three give two bytes (as if filled up with fill characters).
// Characters outside the alphabet count as value 0.
std::string DecodeText(std::string_view text);
std::string EncodeText(std::string_view bytes);

// Whole files for the publishers' tool (trellan-config). EncodeConfigFile
// turns a plain file's bytes into the encoded form: the plain file's byte-order
// mark (if any) first, then the marker line and the encoded content as one
// line, each ending with CR LF, in the encoding that mark names.
// DecodeConfigFile gives back the plain bytes (mark included); false when the
// bytes are not an encoded file (the first line is not the marker).
std::string EncodeConfigFile(std::string_view plainFile);
bool DecodeConfigFile(std::string_view encodedFile, std::string& plainFile);

}  // namespace trellan
