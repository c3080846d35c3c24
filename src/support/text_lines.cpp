/*
 * Splits byte data into lines by text unit and detects a leading byte-order mark; UnitsOf picks
 * the unit width and byte order from the code page. FindLine serves incremental reading, giving
 * one line at a time or asking for more data while a line end is still undecided. SplitDecoded
 * splits a whole buffer at once.
 */
#include "support/text_lines.h"

#include "support/text_codec.h"

namespace trellan {

TextUnits UnitsOf(unsigned codePage) {
  if (codePage == kCodePageUtf16LE) return {2, false};
  if (codePage == kCodePageUtf16BE) return {2, true};
  return {1, false};
}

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
    // A CR with at least one unit after it can be decided now: CR LF consumes both units, a lone
    // CR only itself; "ab\r\nc" gives lineLength 2 and consumed 4.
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
  // Data shorter than one unit (empty, or a single byte in UTF-16) yields no line even at the end.
  if (data.size() < w) return LineSearch::kNoLine;
  lineLength = consumed = data.size();
  return LineSearch::kFound;
}

std::vector<std::string> SplitDecoded(std::string_view bytes, TextUnits units) {
  std::vector<std::string> lines;
  const size_t w = units.width;
  size_t start = 0;
  for (size_t i = 0; i + w <= bytes.size(); i += w) {
    if (units.At(bytes, i) != '\n') continue;
    size_t end = i;
    // The end >= start + w test keeps the CR check inside the current line, so an empty line never
    // steps back before start.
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

ByteOrderMark ReadByteOrderMark(std::string_view head, unsigned defaultCodePage) {
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") return {kCodePageUtf8, 3};
  if (head.size() >= 2 && head.substr(0, 2) == "\xFF\xFE") return {kCodePageUtf16LE, 2};
  if (head.size() >= 2 && head.substr(0, 2) == "\xFE\xFF") return {kCodePageUtf16BE, 2};
  return {defaultCodePage, 0};
}

}  // namespace trellan
