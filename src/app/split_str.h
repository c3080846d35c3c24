#pragma once
// Splits a line of text into fields at a one-character separator. Empty
// fields count; one trailing separator adds no field; spaces (U+0020 only) at
// both ends of the whole text are dropped first.
#include <string>
#include <vector>

namespace trellan {

class CSplitStr {
 public:
  CSplitStr() = default;
  virtual ~CSplitStr() = default;

  void SetSeparator(const std::wstring& separator) { m_separator = separator; }
  std::wstring GetSeparator() const { return m_separator; }

  // Stores the text without its leading and trailing spaces.
  void SetData(const std::wstring& text);
  std::wstring GetData() const { return m_data; }

  // Replaces the list's contents with the fields of the stored text.
  void SplitInto(std::vector<std::wstring>& fields) const;

  // SetSeparator, SetData, then SplitInto. The separator is one character.
  void Split(const std::wstring& text, const std::wstring& separator, std::vector<std::wstring>& fields);

 private:
  std::wstring m_separator = L",";
  std::wstring m_data;
};

}  // namespace trellan
