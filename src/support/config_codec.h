#pragma once
// The encoded form of the configuration files: a first line equal to
// kConfigMarkerLine announces that the second line holds the whole content,
// encoded with the program's own Base64 alphabet. The alphabet and the fill
// characters are the build's key settings.
#include <string>
#include <string_view>

namespace trellan {

inline constexpr wchar_t kConfigMarkerLine[] = L"kavomi trellan config encrypt V1";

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

// The encoded content of one file line, as ASCII bytes ready for DecodeText:
// in a UTF-16 file the line is narrowed first.
std::string EncodedLineBytes(const std::string& line, unsigned codePage);

}  // namespace trellan
