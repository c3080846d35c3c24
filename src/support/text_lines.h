#pragma once
// Line handling shared by the configuration file reader and the encoded form:
// byte-order marks, text units (UTF-16 files are split on two-byte units,
// every other file byte by byte) and the three kinds of line end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trellan {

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

// Two-byte units for code pages 1200 and 1201, single bytes otherwise.
TextUnits UnitsOf(unsigned codePage);

enum class LineSearch { kFound, kNeedMore, kNoLine };

// Looks for the first line of `data`. A line ends at LF, at CR LF, or at a CR
// that is not followed by LF; a CR that is the last unit of the data waits for
// more data unless `atEnd`. At the end the rest of the data is the last line
// (a piece shorter than one unit is dropped). On kFound, `lineLength` is the
// line without its end and `consumed` includes the end.
LineSearch FindLine(std::string_view data, TextUnits units, bool atEnd, size_t& lineLength, size_t& consumed);

// Splits decoded content at every LF; one CR before it is dropped; a last
// piece after the final LF counts only when it is not empty.
std::vector<std::string> SplitDecoded(std::string_view bytes, TextUnits units);

struct ByteOrderMark {
  unsigned codePage;
  size_t length;  // 0 when the bytes carry no mark
};

// The mark at the start of `head` (UTF-8, UTF-16 LE or BE), else `defaultCodePage` with length 0.
ByteOrderMark ReadByteOrderMark(std::string_view head, unsigned defaultCodePage);

}  // namespace trellan
