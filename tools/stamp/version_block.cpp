/*
 * Parses and writes the tree of blocks that makes up a version resource. Each block has three
 * little-endian 16-bit words (total length, value length, type 1 for text), a NUL-terminated
 * UTF-16 key, padding to 4 bytes, its value, then padded child blocks up to its length. ParseBlock
 * builds VersionBlock trees recursively and SerializeBlock writes them back, filling each header
 * once its children are written. Translations, StringTableKey and SetStringValue locate or create
 * the string table of a translation and set one of its strings.
 */
#include "version_block.h"

#include <windows.h>

#include <cstdio>

namespace trellan::stamp {
namespace {

constexpr size_t kHeaderBytes = 6;

// For example 13 rounds to 16, and 16 stays 16.
size_t AlignUp4(size_t offset) { return (offset + 3) & ~size_t{3}; }

std::uint16_t ReadWord(const std::vector<std::uint8_t>& bytes, size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void PutWord(std::vector<std::uint8_t>& out, size_t offset, size_t value) {
  out[offset] = static_cast<std::uint8_t>(value & 0xFF);
  out[offset + 1] = static_cast<std::uint8_t>((value >> 8) & 0xFF);
}

void PadTo4(std::vector<std::uint8_t>& out) { out.resize(AlignUp4(out.size()), 0); }

// Parses the block at `offset`; false on any inconsistency.
bool ParseBlock(const std::vector<std::uint8_t>& bytes, size_t offset, VersionBlock& block, size_t& length) {
  if (offset + kHeaderBytes > bytes.size()) return false;
  length = ReadWord(bytes, offset);
  const size_t valueLength = ReadWord(bytes, offset + 2);
  block.isText = ReadWord(bytes, offset + 4) == 1;
  const size_t end = offset + length;
  // The length includes the header, so under 6 cannot hold it; a block past the buffer fails the
  // whole parse.
  if (length < kHeaderBytes || end > bytes.size()) return false;

  size_t position = offset + kHeaderBytes;
  block.key.clear();
  for (;; position += 2) {
    // The key must end inside the block; a missing terminator fails the parse.
    if (position + 2 > end) return false;
    const wchar_t unit = static_cast<wchar_t>(ReadWord(bytes, position));
    if (unit == 0) break;
    block.key.push_back(unit);
  }
  // Skips the NUL and aligns; for a block at 0 with key "Comments", the NUL sits at 22, and the
  // value starts at 24.
  position = AlignUp4(position + 2);

  // Text values count UTF-16 units, binary values bytes; clamp to the block.
  size_t valueBytes = block.isText ? valueLength * 2 : valueLength;
  if (position > end) position = end;
  if (position + valueBytes > end) valueBytes = end - position;
  block.value.assign(bytes.begin() + position, bytes.begin() + position + valueBytes);
  position = AlignUp4(position + valueBytes);

  block.children.clear();
  // Children are read while a whole header fits; fewer than 6 trailing bytes are ignored.
  while (position + kHeaderBytes <= end) {
    VersionBlock child;
    size_t childLength = 0;
    if (!ParseBlock(bytes, position, child, childLength)) return false;
    block.children.push_back(std::move(child));
    // A child's length excludes its trailing padding, so the next child starts at the aligned
    // offset.
    position = AlignUp4(position + childLength);
  }
  return true;
}

// A block's length field has 16 bits.
constexpr size_t kMaxBlockBytes = 0xFFFF;

// False when a block (this one or one inside it) is longer than its length field can say.
bool SerializeBlock(const VersionBlock& block, std::vector<std::uint8_t>& out) {
  const size_t start = out.size();
  // Header placeholder, filled in at the end once the block's size is known.
  out.resize(start + kHeaderBytes, 0);
  for (wchar_t unit : block.key) {
    out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  out.push_back(0);
  out.push_back(0);
  PadTo4(out);
  out.insert(out.end(), block.value.begin(), block.value.end());
  for (const VersionBlock& child : block.children) {
    // Padding goes before each child only, so a block without children ends right after its value.
    PadTo4(out);
    if (!SerializeBlock(child, out)) return false;
  }
  // Checked after the children, and a child's failure returns false up through every parent.
  if (out.size() - start > kMaxBlockBytes) return false;
  PutWord(out, start, out.size() - start);
  // Text values count UTF-16 units, including the NUL that SetText adds.
  PutWord(out, start + 2, block.isText ? block.value.size() / 2 : block.value.size());
  PutWord(out, start + 4, block.isText ? 1 : 0);
  return true;
}

VersionBlock TextBlock(const std::wstring& key, const std::wstring& text) {
  VersionBlock block;
  block.key = key;
  block.isText = true;
  block.SetText(text);
  return block;
}

}  // namespace

VersionBlock* VersionBlock::Child(const std::wstring& childKey, bool ignoreCase) {
  for (VersionBlock& child : children) {
    // Returns the first match, so a duplicated key's later blocks are never found.
    const bool same = ignoreCase ? ::lstrcmpiW(child.key.c_str(), childKey.c_str()) == 0 : child.key == childKey;
    if (same) return &child;
  }
  return nullptr;
}

std::wstring VersionBlock::Text() const {
  std::wstring text;
  // Stops at the first NUL or at the end of the value; an odd trailing byte is ignored.
  for (size_t i = 0; i + 1 < value.size(); i += 2) {
    const wchar_t unit = static_cast<wchar_t>(value[i] | (value[i + 1] << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

void VersionBlock::SetText(const std::wstring& text) {
  value.clear();
  for (wchar_t unit : text) {
    value.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    value.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
  }
  // The terminator is always added, so "ab" becomes 6 bytes and a value length of 3 units.
  value.push_back(0);
  value.push_back(0);
}

std::optional<VersionBlock> ParseVersionResource(const std::vector<std::uint8_t>& bytes) {
  VersionBlock root;
  size_t length = 0;
  // Besides a sound parse, the root key must be VS_VERSION_INFO.
  if (!ParseBlock(bytes, 0, root, length) || root.key != L"VS_VERSION_INFO") return std::nullopt;
  return root;
}

std::vector<std::uint8_t> SerializeVersionResource(const VersionBlock& root) {
  std::vector<std::uint8_t> out;
  // An empty vector is the failure signal callers check.
  if (!SerializeBlock(root, out)) return {};
  return out;
}

std::vector<std::uint32_t> Translations(VersionBlock& root) {
  std::vector<std::uint32_t> result;
  VersionBlock* varInfo = root.Child(L"VarFileInfo");
  VersionBlock* table = varInfo ? varInfo->Child(L"Translation") : nullptr;
  if (!table) return result;
  // Each 4 bytes hold two little-endian words, the low word first; bytes 01 02 03 04 give
  // 0x04030201, and a trailing partial entry is ignored.
  for (size_t i = 0; i + 3 < table->value.size(); i += 4) {
    const auto& v = table->value;
    result.push_back(static_cast<std::uint32_t>(v[i] | (v[i + 1] << 8)) |
                     (static_cast<std::uint32_t>(v[i + 2] | (v[i + 3] << 8)) << 16));
  }
  return result;
}

std::wstring StringTableKey(std::uint32_t translation) {
  wchar_t key[16];
  // The low word is printed first, so 0x04030201 becomes "02010403", always in lowercase hex.
  std::swprintf(key, 16, L"%04x%04x", translation & 0xFFFF, translation >> 16);
  return key;
}

void SetStringValue(VersionBlock& root, std::uint32_t translation, const std::wstring& name,
                    const std::wstring& value) {
  VersionBlock* stringInfo = root.Child(L"StringFileInfo");
  if (!stringInfo) {
    VersionBlock created;
    created.key = L"StringFileInfo";
    created.isText = true;
    // StringFileInfo comes before VarFileInfo, as resource compilers write it.
    root.children.insert(root.children.begin(), std::move(created));
    stringInfo = &root.children.front();
  }
  const std::wstring tableKey = StringTableKey(translation);
  // Case is ignored so that an existing uppercase key is found rather than duplicated.
  VersionBlock* table = stringInfo->Child(tableKey, /*ignoreCase=*/true);
  if (!table) {
    VersionBlock created;
    created.key = tableKey;
    created.isText = true;
    stringInfo->children.push_back(std::move(created));
    table = &stringInfo->children.back();
  }
  if (VersionBlock* existing = table->Child(name)) {
    // An existing value is overwritten and made text even if it was binary.
    existing->isText = true;
    existing->SetText(value);
  } else {
    // A new string is appended after the table's existing strings.
    table->children.push_back(TextBlock(name, value));
  }
}

}  // namespace trellan::stamp
