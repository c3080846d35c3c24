#pragma once
// The product stamp: the Comments text of the installer's own version
// resource, at least five fields separated by "_": game id, tool id, game
// name, tool name and the tool's executable name (which may itself contain "_").
#include <cstddef>
#include <string>

namespace trellan {

inline constexpr size_t kStampMinFields = 5;

// What a stamp gives the install context.
struct StampFields {
  std::wstring gameId;
  std::wstring toolId;
  std::wstring toolName;
  std::wstring toolExeName;  // empty for stamps of nine fields or more
};

// Splits a stamp at "_". False when it has fewer than five fields.
[[nodiscard]] bool ParseStamp(const std::wstring& stamp, StampFields& out);

}  // namespace trellan
