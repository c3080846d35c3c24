#pragma once
// Unpacks a whole zip package into a folder.
#include <string>

#include "support/unique_handle.h"

namespace trellan {

// What became of an archive's entries, for the install log.
struct UnzipReport {
  int written = 0;         // files and folders written
  int unsafeName = 0;      // skipped: the name could leave the folder
  int pathTooLong = 0;     // skipped: the target path, or the name, is too long
  int damaged = 0;         // not written: unreadable entry information or data, wrong size or CRC-32
  int notReplaceable = 0;  // not written: the target cannot be created or replaced
};

// Writes every entry of the archive below `destFolder` (a "\" is appended
// unless it ends with "\" or "/"), creating the folders the names contain and
// replacing files already there. True once the archive could be opened,
// whatever became of single entries; false for an empty `zipPath` or
// `destFolder` and for an archive that cannot be opened.
//
// Entries are skipped, and the others still written, when their name could
// leave `destFolder` (see IsContainedEntryName), when the target path would
// not fit MAX_PATH, or when the target cannot be replaced (a read-only file).
// A damaged entry (unreadable data, wrong size or CRC-32) leaves no file.
// When it returns true, `report` (unless null) holds what became of the
// entries; otherwise it is left as it was. Never throws: a hostile archive
// fails like any other bad one.
[[nodiscard]] bool UnzipToFolder(std::wstring zipPath, std::wstring destFolder,
                                 UnzipReport* report = nullptr) noexcept;

// The same over an archive the caller has opened for reading (see
// CZipReader::Open); the handle is closed when the unpack ends.
[[nodiscard]] bool UnzipToFolder(UniqueFile archive, std::wstring destFolder, UnzipReport* report = nullptr) noexcept;

}  // namespace trellan
