#pragma once
// The product stamp: the Comments text of the installer's own version
// resource, at least five fields separated by "_": game id, tool id, game
// name, tool name and the tool's executable name (which may itself contain "_").
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// True for the Comments of the unstamped build: empty or blanks only. Any
// other text that is no stamp is a damaged one.
[[nodiscard]] bool IsUnstampedComments(const std::wstring& comments);

// True for a non-empty run of the digits 0 to 9 (the ids of games and tools).
[[nodiscard]] bool IsDecimalId(std::wstring_view text);

// What the publishers' tools require of a stamp beyond the five fields the
// installer counts: the ids are decimal numbers, the two names are not empty
// (blanks alone count as empty), and the tool executable is a plain file
// name (no folder, none of \ / : * ? " < > | or control characters, not "."
// or "..", not ending with a blank or a dot; with fewer than nine fields, so
// that the installer reads it: it may itself hold at most three "_").
struct StampProblem {
  std::wstring field;  // "game id", "tool id", "game name", "tool name", "tool executable", "stamp"
  std::wstring rule;   // what that field must be, for the publisher
};
[[nodiscard]] std::optional<StampProblem> FindStampProblem(const std::wstring& stamp);

}  // namespace trellan
