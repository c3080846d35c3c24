#pragma once
// A version resource (VS_VERSIONINFO) as a tree of blocks, read from and
// written back to its binary form, so that single string values can be
// replaced without disturbing the others.
//
// Each block is: wLength, wValueLength, wType, a NUL-terminated UTF-16 key,
// padding to 32 bits, the value, padding, then child blocks up to wLength.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trellan::stamp {

struct VersionBlock {
  std::wstring key;
  bool isText = false;              // wType 1: the value is UTF-16 text
  std::vector<std::uint8_t> value;  // raw value bytes (text includes its NUL)
  std::vector<VersionBlock> children;

  VersionBlock* Child(const std::wstring& childKey, bool ignoreCase = false);
  std::wstring Text() const;
  void SetText(const std::wstring& text);
};

// Parses a whole version resource. Empty on malformed input.
std::optional<VersionBlock> ParseVersionResource(const std::vector<std::uint8_t>& bytes);
// Empty when a block would be longer than 65535 bytes, which its 16-bit
// length field cannot hold.
std::vector<std::uint8_t> SerializeVersionResource(const VersionBlock& root);

// The translation table's entries (language low 16 bits, code page high 16 bits).
std::vector<std::uint32_t> Translations(VersionBlock& root);

// Sets `name` = `value` in the string table of `translation`, creating the
// string table or the value when missing; every other value stays.
void SetStringValue(VersionBlock& root, std::uint32_t translation, const std::wstring& name, const std::wstring& value);

// "080403a8" for language 0x0804 and code page 0x03A8.
std::wstring StringTableKey(std::uint32_t translation);

}  // namespace trellan::stamp
