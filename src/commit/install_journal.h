#pragma once
// The journal of one package's commit: written new before the first change
// to the destination, removed when the commit (or its roll-back) and the
// clean-up have ended. A run that finds one knows an install was cut off and
// what it had in hand, and finishes it (package_transaction.h).
//
// Staged and renamed-aside files are named by their number alone: file n of
// the list is staged as <staging>\n and its old version goes to <aside>\n,
// so neither folder needs the package's tree, and the journal needs no line
// per change. The journal is UTF-8 text, one record per line:
//
//   Trellan install journal 1
//   destination<TAB>C:\Program Files\kavomi\Zorvex\  (ends with a backslash)
//   folder<TAB>C:\...\Zorvex\sub\new  folders the commit creates, parents first
//   file<TAB>sub\new\a.dll   the package's files, numbered from 0
//   leaves<TAB>old\b.dll     old files that leave with the commit, numbered on
//   end
#include <string>
#include <vector>

namespace trellan {

struct InstallJournal {
  std::wstring destination;  // ends with "\"
  std::vector<std::wstring> newFolders;    // full paths, parents first
  std::vector<std::wstring> files;         // relative; the package's files, then those that leave
  size_t packageFileCount = 0;             // files[0, packageFileCount) come from the package
  // The destination did not exist: the package was staged as its tree and
  // the commit renames that tree into place (the record "tree<TAB>staged").
  bool wholeTree = false;
};

std::string JournalText(const InstallJournal& journal);

// False for a journal that is not whole (cut off before its "end" line) or
// not this program's: nothing had been changed when such a journal was left.
[[nodiscard]] bool ParseJournal(const std::string& text, InstallJournal& journal);

}  // namespace trellan
