/*
 * Encodes and decodes the configuration files' Base64-like form, using an alphabet permuted by the
 * build's key settings, and wraps whole files with their byte-order mark and marker line. TheCodec
 * builds the alphabet and its reverse table once, and EncodeText and DecodeText use them.
 * EncodeConfigFile and DecodeConfigFile add the marker line and the file's code page around that
 * codec. EncodedLineBytes narrows a UTF-16 line to the ASCII bytes DecodeText expects.
 */
#include "support/config_codec.h"

#include <algorithm>
#include <array>

#include "support/config_codec_key.h"
#include "support/text_codec.h"
#include "support/text_lines.h"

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

// The '\0' test skips the array's terminating null, which would otherwise match a fill character
// set to '\0'.
constexpr bool InBase64Alphabet(char c) {
  for (char member : kBase64Characters)
    if (member == c && c != '\0') return true;
  return false;
}

static_assert(sizeof(kBase64Characters) == 65);
// An odd stride shares no factor with 64, so i * stride + offset visits every residue once and the
// alphabet is a permutation.
static_assert(kAlphabetStride % 2 == 1 && kAlphabetStride < 64 && kAlphabetOffset < 64);
static_assert(!InBase64Alphabet(kFirstFill) && !InBase64Alphabet(kSecondFill) && kFirstFill != kSecondFill,
              "the fill characters must differ and stand outside the alphabet");

struct Codec {
  std::array<char, 64> alphabet{};
  std::array<unsigned char, 256> values{};  // every character outside the alphabet maps to 0
};

const Codec& TheCodec() {
  // A function-local static is built on first use, and its initialisation is thread-safe in C++11
  // and later.
  static const Codec codec = [] {
    Codec built;
    for (unsigned i = 0; i < 64; ++i) {
      const char c = kBase64Characters[(i * kAlphabetStride + kAlphabetOffset) % 64];
      built.alphabet[i] = c;
      // values is the inverse of alphabet; a character outside the alphabet reads as 0, the same
      // value as alphabet[0].
      built.values[static_cast<unsigned char>(c)] = static_cast<unsigned char>(i);
    }
    return built;
  }();
  return codec;
}

// The marker line as the bytes of a file in `codePage` (ASCII in all single-byte ones).
std::string MarkerBytes(unsigned codePage) {
  // Only wider code pages need the marker in their own units; one-byte code pages take the UTF-8
  // bytes unchanged.
  return WideToCodePage(kConfigMarkerLine, UnitsOf(codePage).width == 1 ? kCodePageUtf8 : codePage);
}

}  // namespace

std::string EncodedLineBytes(const std::string& line, unsigned codePage) {
  if (UnitsOf(codePage).width == 1) return line;
  return WideToCodePage(CodePageToWide(line, codePage), kCodePageUtf8);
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
    // Six characters leave 2 over: both fills make eight, and the loop then yields three bytes and
    // one byte, four in all.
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
    // A first fill ends the group after one byte, whatever stands in its fourth place.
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
    // count is below 3 only in the last group. The missing bytes stay 0 in v and their places
    // become fill characters, so four bytes encode to eight characters with two fills.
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
  // The built text is ASCII, so one-byte files take it as is and only a wider mark's encoding
  // needs a conversion.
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
  // Only the first two lines count. The first must match the marker, and a missing second line
  // decodes to nothing, leaving just the mark.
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
