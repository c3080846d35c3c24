#include "app/split_str.h"

namespace trellan {

void CSplitStr::SetData(const std::wstring& text) {
  const size_t first = text.find_first_not_of(L' ');
  if (first == std::wstring::npos) {
    m_data.clear();
    return;
  }
  const size_t last = text.find_last_not_of(L' ');
  m_data = text.substr(first, last - first + 1);
}

void CSplitStr::SplitInto(std::vector<std::wstring>& fields) const {
  fields.clear();
  if (m_data.empty() || m_separator.empty()) return;
  const wchar_t separator = m_separator.front();

  // A separator is added at the end unless one is there, so every field,
  // the last included, is the text before a separator.
  std::wstring rest = m_data;
  if (rest.back() != separator) rest += separator;
  size_t start = 0;
  for (size_t found; (found = rest.find(separator, start)) != std::wstring::npos; start = found + 1)
    fields.push_back(rest.substr(start, found - start));
}

void CSplitStr::Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& fields) {
  SetSeparator(separator);
  SetData(text);
  SplitInto(fields);
}

}  // namespace trellan
