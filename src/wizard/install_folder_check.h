#pragma once
// What the folder page checks before an install may go into a base folder
// the user typed or picked. A folder that passes can hold the product folder
// and the longest paths its packages bring; one that fails is refused on the
// page, before anything is downloaded or written.
#include <string>

namespace trellan {

enum class FolderRefusal {
  kNone,           // the folder can be installed into
  kNotLocalPath,   // not a full path on a local drive ("X:\..."): relative, UNC, a network drive, odd characters
  kNoSuchDrive,    // the drive letter names no drive
  kTooLong,        // the product folder plus kRoomForPackagePaths would pass the path limit
  kNamesFile,      // the folder, or a folder above it, is a file
  kNotWritable,    // nothing can be created in the folder (or the nearest existing folder above it)
};

// Characters the packages' own paths may need below the product folder.
inline constexpr size_t kRoomForPackagePaths = 120;

struct FolderCheck {
  FolderRefusal refusal = FolderRefusal::kNone;
  // The path the refusal is about: the file met for kNamesFile, the folder
  // tried for kNotWritable, the drive root for kNoSuchDrive; else empty.
  std::wstring subject;
};

// Checks `baseFolder` (as the install context holds it, ending with "\") and
// the product folder below it. Touches the disk only to look at what exists
// and to create and at once delete one probe file in the nearest existing folder.
[[nodiscard]] FolderCheck CheckInstallFolder(const std::wstring& baseFolder);

// The message the folder page shows for a refusal (empty for kNone).
std::wstring FolderRefusalText(const FolderCheck& check);

}  // namespace trellan
