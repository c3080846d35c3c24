#include "commit/package_transaction.h"

#include <windows.h>

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "archive/zip_entry_path.h"
#include "archive/zip_reader.h"
#include "commit/file_holders.h"
#include "commit/install_journal.h"
#include "support/install_log.h"
#include "support/name_compare.h"

namespace trellan {
namespace {

// The longest full path, without its terminator, that the file calls take.
constexpr size_t kLongestPath = MAX_PATH - 1;
// Refused entries named in the log; the rest are counted.
constexpr size_t kLoggedRefusals = 20;
// Space is reckoned in whole clusters of this size.
constexpr uint64_t kClusterBytes = 4096;
// The cancel flag is read once per this many files of the commit.
constexpr size_t kCommitCancelStride = 64;

std::wstring WithBackslash(std::wstring folder) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  return folder;
}

std::wstring StagingFolder(const std::wstring& work, const std::wstring& name) { return work + name + L".new\\"; }
std::wstring AsideFolder(const std::wstring& work, const std::wstring& name) { return work + name + L".old\\"; }
std::wstring JournalPath(const std::wstring& work, const std::wstring& name) { return work + name + L".journal"; }
// Into a destination that does not exist yet the package is staged as its
// tree, and the commit is one rename of that tree.
std::wstring StagedTree(const std::wstring& staging) { return staging + L"tree"; }
// File n of a work folder lies in the bucket n / kBucketFiles: no folder holds
// more than that many, so creating a name never has to compare it with
// thousands of others (which a file system without an index for a folder, as
// under Wine, does for every new name).
constexpr size_t kBucketFiles = 128;
std::wstring Bucket(const std::wstring& folder, size_t n) { return folder + std::to_wstring(n / kBucketFiles); }
std::wstring Numbered(const std::wstring& folder, size_t n) { return Bucket(folder, n) + L"\\" + std::to_wstring(n); }

// The folders a full path names, outermost first, each without its
// backslash: "C:\a\b\" gives "C:\a" and "C:\a\b" (the drive is no level).
std::vector<std::wstring> FolderLevels(const std::wstring& path) {
  std::vector<std::wstring> levels;
  for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos; slash = path.find(L'\\', slash + 1))
    levels.push_back(path.substr(0, slash));
  return levels;
}

bool Exists(CInstallFileSystem& files, const std::wstring& path) {
  return files.Attributes(path) != INVALID_FILE_ATTRIBUTES;
}

std::wstring Folded(std::wstring text) {
  if (!text.empty()) (void)::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));  // converts in place
  return text;
}

// The entry name as levels joined with "\", without empty and "." levels.
std::wstring RelativeName(const std::wstring& name) {
  std::wstring relative;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(L"\\/", start);
    if (end == std::wstring::npos) end = name.size();
    const std::wstring_view level(name.data() + start, end - start);
    if (!level.empty() && level != L".") {
      if (!relative.empty()) relative += L'\\';
      relative.append(level);
    }
    start = end + 1;
  }
  return relative;
}

// Removes a staging or renamed-aside folder with everything in it, never
// through a link. A file that cannot go now goes at the next restart, with
// its folders.
void RemoveWorkFolder(const std::wstring& folder, CInstallFileSystem& files) {
  if (!Exists(files, folder)) return;
  WIN32_FIND_DATAW found{};
  std::vector<std::wstring> folders;
  {
    UniqueFind find(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                       nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (find) {
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          folders.push_back(folder + name + L"\\");
          continue;
        }
        // A link is removed as itself, never followed.
        const bool removed = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? files.RemoveFolder(folder + name)
                                                                                 : files.DeleteFile(folder + name);
        if (!removed && !files.DeleteAtRestart(folder + name))
          InstallLog().Line(L"Install work: %s%s cannot be deleted", folder.c_str(), name.c_str());
      } while (::FindNextFileW(find.get(), &found));
    }
  }
  for (const std::wstring& child : folders) RemoveWorkFolder(child, files);
  if (!files.RemoveFolder(folder)) (void)files.DeleteAtRestart(folder);  // empty once its files go
}

// Puts the destination back as it was before the commit, whatever part of
// it had run: each step of a file leaves a state this reads off the disk.
//   staged there, nothing aside      the commit had not reached the file
//   staged there, old one aside      the old one had left: it returns
//   staged gone, old one aside       the new one goes back, the old returns
//   staged gone, nothing aside       the file was new: it goes back
// Moving the new file back to staging rather than deleting it keeps every
// state readable, so a roll-back cut off in turn is finished by the next run.
bool RollBack(const InstallJournal& journal, const std::wstring& staging, const std::wstring& aside,
              CInstallFileSystem& files) {
  bool whole = true;
  if (journal.wholeTree) {
    // The destination was made by renaming the staged tree: it goes back.
    const std::wstring tree = StagedTree(staging);
    const std::wstring destination = journal.destination.substr(0, journal.destination.size() - 1);
    if (!Exists(files, tree) && Exists(files, destination) && !files.Rename(destination, tree)) {
      InstallLog().Line(L"Roll back: %s cannot be moved back (%s)", destination.c_str(),
                        Win32ErrorText(::GetLastError()).c_str());
      return false;
    }
  }
  for (size_t n = journal.wholeTree ? 0 : journal.files.size(); n-- > 0;) {
    const std::wstring target = journal.destination + journal.files[n];
    const std::wstring staged = Numbered(staging, n);
    const std::wstring old = Numbered(aside, n);
    if (n < journal.packageFileCount && !Exists(files, staged) && Exists(files, target) &&
        !files.Rename(target, staged)) {
      InstallLog().Line(L"Roll back: %s cannot be moved back (%s)", target.c_str(),
                        Win32ErrorText(::GetLastError()).c_str());
      whole = false;
      continue;
    }
    if (Exists(files, old) && !files.Rename(old, target)) {
      InstallLog().Line(L"Roll back: %s cannot be restored (%s)", target.c_str(),
                        Win32ErrorText(::GetLastError()).c_str());
      whole = false;
    }
  }
  for (auto folder = journal.newFolders.rbegin(); folder != journal.newFolders.rend(); ++folder)
    (void)files.RemoveFolder(*folder);  // one that holds something of someone else's stays
  return whole;
}

// Ends a commit that has put every file in place: the old versions go (at
// the next restart when one cannot go now), then the work files.
void CleanUp(const std::vector<size_t>& asideFiles, const std::wstring& aside, CInstallFileSystem& files) {
  for (const size_t n : asideFiles) {
    const std::wstring old = Numbered(aside, n);
    if (files.DeleteFile(old)) continue;
    const DWORD error = ::GetLastError();
    const bool later = files.DeleteAtRestart(old);
    InstallLog().Line(L"Clean-up: the old file %s cannot be deleted now (%s); %s", old.c_str(),
                      Win32ErrorText(error).c_str(),
                      later ? L"it is deleted at the next restart" : L"it stays");
  }
  RemoveWorkFolder(aside, files);  // its buckets, and any file that must wait for the restart
}

struct PlannedFile {
  int index = 0;
  std::wstring relative;
  uint64_t size = 0;
  bool mayExist = true;  // false below a folder the commit creates
  bool exists = false;   // an old version is there (found by the check)
};

class CPackageInstall {
 public:
  CPackageInstall(PackageInstallRequest& request, CInstallFileSystem& files, const std::atomic<bool>& cancel,
                  const PackageProgress& progress)
      : m_request(request),
        m_files(files),
        m_cancel(cancel),
        m_progress(progress),
        m_staging(StagingFolder(request.workFolder, request.name)),
        m_aside(AsideFolder(request.workFolder, request.name)),
        m_journalPath(JournalPath(request.workFolder, request.name)) {}

  PackageInstallResult Run() {
    if (!PrepareWorkFolder() || !Plan() || !CheckSpace() || !Stage()) return Failed();
    if (!CheckReplaceable() || !CollectLeavingFiles()) {
      RemoveWorkFolder(m_staging, m_files);
      return Failed();
    }
    if (!Commit()) return Failed();
    m_result.filesInstalled = static_cast<int>(m_planned.size());
    return m_result;
  }

 private:
  PackageInstallResult Failed() {
    if (!m_result.failure.failed()) m_result.failure.kind = InstallFailureKind::kOther;
    InstallLog().Line(L"Unpack %s into %s failed: %s", m_request.archivePath.c_str(),
                      m_request.destination.c_str(), FailureLogText(m_result.failure).c_str());
    return std::move(m_result);
  }

  bool Fail(InstallFailure failure) {
    m_result.failure = std::move(failure);
    return false;
  }

  bool FailWithError(const std::wstring& subject) { return Fail(FailureFromError(::GetLastError(), subject)); }

  // The work folder and its missing parents; never a link.
  bool PrepareWorkFolder() {
    const std::wstring& work = m_request.workFolder;
    for (const std::wstring& level : FolderLevels(work))
      if (!Exists(m_files, level) && !m_files.CreateFolder(level)) return FailWithError(level);
    const DWORD attributes = m_files.Attributes(work);
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
      return Fail(InstallFailure(InstallFailureKind::kNotWritable, work));
    return true;
  }

  void Refuse(InstallFailureKind kind, const std::wstring& subject, DWORD error = 0) {
    if (m_refusals == 0) {
      m_result.failure.kind = kind;
      m_result.failure.subject = subject;
      m_result.failure.error = error;
    }
    if (m_refusals < kLoggedRefusals) {
      InstallFailure one(kind, subject);
      one.error = error;
      InstallLog().Line(L"Entry refused: %s", FailureLogText(one).c_str());
    }
    ++m_refusals;
  }

  void AddFolderLevels(const std::wstring& relative) {
    size_t end = 0;
    while (end != std::wstring::npos) {
      end = relative.find(L'\\', end + 1);
      const std::wstring level = relative.substr(0, end);
      if (m_folderSet.insert(Folded(level)).second) m_folders.push_back(level);
    }
  }

  bool Plan() {
    const ZipResult opened = m_request.checkedArchive ? m_reader.Open(std::move(m_request.checkedArchive), m_staging)
                                                      : m_reader.Open(m_request.archivePath, m_staging);
    if (opened != kZipOk) return Fail(InstallFailure(InstallFailureKind::kDamaged, m_request.archivePath));
    ZipEntryInfo all;
    (void)m_reader.GetEntry(-1, all);  // cannot fail on an open reader

    // The move applies when the package has the folder to move.
    std::vector<ZipEntryInfo> entries(static_cast<size_t>(all.index));
    std::vector<std::wstring> relatives(entries.size());
    const auto inMovedFolder = [this](const std::wstring& relative) {
      return EqualsNoCase(relative.substr(0, relative.find(L'\\')), m_request.moveFrom);
    };
    bool move = false;
    for (size_t i = 0; i < entries.size(); ++i) {
      if (m_reader.GetEntry(static_cast<int>(i), entries[i]) != kZipOk) continue;
      relatives[i] = RelativeName(entries[i].name);
      move = move || (!m_request.moveFrom.empty() && !m_request.moveTo.empty() && inMovedFolder(relatives[i]));
    }
    m_result.movedFolder = move;

    const std::wstring resolvedDestination = WithBackslash(ResolvedPath(m_request.destination));
    for (int i = 0; i < all.index; ++i) {
      const ZipEntryInfo& info = entries[static_cast<size_t>(i)];
      if (info.name.empty()) {
        Refuse(InstallFailureKind::kDamaged, L"entry " + std::to_wstring(i));
        continue;
      }
      int first = -1;
      if (m_reader.FindFirstOfName(i, first) != kZipOk) {
        Refuse(InstallFailureKind::kPathTooLong, info.name);
        continue;
      }
      if (first != i) continue;  // a repeated name: the first entry of the name is the one written
      if (!IsContainedEntryName(info.name) ||
          std::any_of(info.name.begin(), info.name.end(), [](wchar_t c) { return c < L' '; })) {
        Refuse(InstallFailureKind::kUnsafeName, info.name);
        continue;
      }
      std::wstring relative = std::move(relatives[static_cast<size_t>(i)]);
      if (relative.empty()) continue;  // the root itself
      if (move && inMovedFolder(relative))
        relative = m_request.moveTo + relative.substr(std::min(relative.size(), m_request.moveFrom.size()));
      const std::wstring target = m_request.destination + relative;
      if (target.size() > kLongestPath) {
        Refuse(InstallFailureKind::kPathTooLong, target);
        continue;
      }
      const std::wstring resolved = ResolvedPath(target);
      if (resolvedDestination.size() < 2 || resolved.size() <= resolvedDestination.size() ||
          !StartsWithNoCase(resolved, resolvedDestination)) {
        Refuse(InstallFailureKind::kUnsafeName, info.name);
        continue;
      }
      if (info.attributes & FILE_ATTRIBUTE_DIRECTORY) {
        AddFolderLevels(relative);
        continue;
      }
      const size_t slash = relative.find_last_of(L'\\');
      if (slash != std::wstring::npos) AddFolderLevels(relative.substr(0, slash));
      m_planned.push_back({i, relative, info.uncompressedSize});
      m_packageSet.insert(Folded(relative));
      m_result.bytesInstalled += info.uncompressedSize;
    }
    if (m_refusals > kLoggedRefusals)
      InstallLog().Line(L"Entries refused: %zu more not named", m_refusals - kLoggedRefusals);
    if (m_refusals > 0) return false;
    return PlanFolders();
  }

  // Which folders the commit creates: the destination's missing levels and
  // the package's folders that are not there yet.
  bool PlanFolders() {
    std::vector<std::wstring> missing;
    const std::wstring& destination = m_request.destination;
    for (const std::wstring& level : FolderLevels(destination))
      if (!Exists(m_files, level)) missing.push_back(level);
    const bool destinationIsNew = !missing.empty();
    m_wholeTree = destinationIsNew && FitsStagedTree();
    if (m_wholeTree) {
      missing.pop_back();  // the destination itself is the staged tree, renamed
      m_journal.newFolders = std::move(missing);
      for (PlannedFile& file : m_planned) file.mayExist = false;
      return true;
    }
    std::unordered_set<std::wstring> newRelative;
    for (const std::wstring& folder : m_folders) {
      const std::wstring path = destination + folder;
      const DWORD attributes = destinationIsNew ? INVALID_FILE_ATTRIBUTES : m_files.Attributes(path);
      if (attributes == INVALID_FILE_ATTRIBUTES) {
        missing.push_back(path);
        newRelative.insert(Folded(folder));
      } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Fail(InstallFailure(InstallFailureKind::kNotWritable, path));
      }
    }
    m_journal.newFolders = std::move(missing);
    for (PlannedFile& file : m_planned) {
      const size_t slash = file.relative.find_last_of(L'\\');
      file.mayExist = !destinationIsNew && (slash == std::wstring::npos ||
                                            !newRelative.contains(Folded(file.relative.substr(0, slash))));
    }
    return true;
  }

  bool FitsStagedTree() const {
    const size_t prefix = StagedTree(m_staging).size() + 1;
    for (const PlannedFile& file : m_planned)
      if (prefix + file.relative.size() > kLongestPath) return false;
    for (const std::wstring& folder : m_folders)
      if (prefix + folder.size() > kLongestPath) return false;
    return true;
  }

  std::wstring StagedPath(size_t n) const {
    return m_wholeTree ? StagedTree(m_staging) + L"\\" + m_planned[n].relative : Numbered(m_staging, n);
  }

  bool CheckSpace() {
    uint64_t needed = 0;
    for (const PlannedFile& file : m_planned) needed += (file.size + kClusterBytes - 1) / kClusterBytes * kClusterBytes;
    needed += kClusterBytes * (m_planned.size() / 64 + 1);  // the journal
    uint64_t free = 0;
    if (!m_files.FreeBytes(m_request.workFolder, free) || free >= needed) return true;  // unknown: the writes will tell
    InstallFailure full(InstallFailureKind::kDiskFull);
    full.drive = m_request.destination.substr(0, 2);
    full.neededBytes = needed;
    full.freeBytes = free;
    return Fail(full);
  }

  bool Stage() {
    if (!m_files.CreateFolder(m_staging)) return FailWithError(m_staging);  // never an old one, never a link
    if (m_wholeTree && !StageFolders()) {
      RemoveWorkFolder(m_staging, m_files);
      return false;
    }
    uint64_t done = 0;
    const uint64_t total = m_result.bytesInstalled;
    for (size_t n = 0; n < m_planned.size() && m_refusals == 0; ++n) {
      if (m_cancel) {
        m_result.failure.kind = InstallFailureKind::kCancelled;
        break;
      }
      const PlannedFile& file = m_planned[n];
      if (!m_wholeTree && n % kBucketFiles == 0 && !m_files.CreateFolder(Bucket(m_staging, n))) {
        Refuse(FailureKindOfError(::GetLastError()), Bucket(m_staging, n), ::GetLastError());
        break;
      }
      if (m_files.WriteEntry(m_reader, file.index, StagedPath(n)) != kZipOk) {
        const DWORD error = ::GetLastError();
        const std::wstring target = m_request.destination + file.relative;
        if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) {
          Refuse(InstallFailureKind::kDiskFull, target, error);
          FillDiskNumbers();
        } else {
          Refuse(error == ERROR_SUCCESS ? InstallFailureKind::kDamaged : FailureKindOfError(error), target, error);
        }
        break;
      }
      done += file.size;
      if (m_progress) m_progress(done, total);
    }
    m_reader.Close();
    if (!m_result.failure.failed()) return true;
    RemoveWorkFolder(m_staging, m_files);
    return false;
  }

  // The staged tree and its folders, parents first.
  bool StageFolders() {
    const std::wstring tree = StagedTree(m_staging);
    if (!m_files.CreateFolder(tree)) return FailWithError(tree);
    for (const std::wstring& folder : m_folders)
      if (!m_files.CreateFolder(tree + L"\\" + folder)) return FailWithError(tree + L"\\" + folder);
    return true;
  }

  void FillDiskNumbers() {
    m_result.failure.drive = m_request.destination.substr(0, 2);
    uint64_t needed = 0;
    for (const PlannedFile& file : m_planned) needed += file.size;
    m_result.failure.neededBytes = needed;
    (void)m_files.FreeBytes(m_request.workFolder, m_result.failure.freeBytes);  // 0 when unknown
  }

  InstallFailure InUse(const std::wstring& target) {
    InstallFailure failure = FailureFromError(::GetLastError(), target);
    if (failure.kind == InstallFailureKind::kOther || failure.kind == InstallFailureKind::kNotWritable)
      failure.kind = failure.error == ERROR_ACCESS_DENIED ? InstallFailureKind::kNotWritable
                                                         : InstallFailureKind::kFileInUse;
    if (failure.kind == InstallFailureKind::kFileInUse || failure.error == ERROR_ACCESS_DENIED)
      failure.holder = FindFileHolder(target);
    if (!failure.holder.empty()) failure.kind = InstallFailureKind::kFileInUse;
    return failure;
  }

  // Nothing is changed unless every old file can be renamed aside.
  bool CheckReplaceable() {
    for (PlannedFile& file : m_planned) {
      if (!file.mayExist) continue;
      const std::wstring target = m_request.destination + file.relative;
      const DWORD attributes = m_files.Attributes(target);
      if (attributes == INVALID_FILE_ATTRIBUTES) continue;
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Fail(InstallFailure(InstallFailureKind::kNotWritable, target));
      if (!m_files.CanRename(target)) return Fail(InUse(target));
      file.exists = true;
    }
    return true;
  }

  // A moved folder replaces the old one as a whole: its files the package
  // does not bring leave with the commit. Links inside it are not followed.
  bool CollectLeavingFiles() {
    if (!m_result.movedFolder) return true;
    std::vector<std::wstring> pending{m_request.moveTo};
    while (!pending.empty()) {
      const std::wstring relative = std::move(pending.back());
      pending.pop_back();
      WIN32_FIND_DATAW found{};
      UniqueFind find(::FindFirstFileExW((m_request.destination + relative + L"\\*").c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH));
      if (!find) continue;
      do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = relative + L"\\" + name;
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          pending.push_back(child);
        } else if (!m_packageSet.contains(Folded(child))) {
          const std::wstring target = m_request.destination + child;
          if (target.size() > kLongestPath) continue;  // never written by this program; it stays
          if (!m_files.CanRename(target)) return Fail(InUse(target));
          m_leaving.push_back(child);
        }
      } while (::FindNextFileW(find.get(), &found));
    }
    return true;
  }

  bool Commit() {
    m_journal.destination = m_request.destination;
    m_journal.wholeTree = m_wholeTree;
    if (!m_wholeTree) {
      for (const PlannedFile& file : m_planned) m_journal.files.push_back(file.relative);
      m_journal.packageFileCount = m_planned.size();
      for (const std::wstring& leaving : m_leaving) m_journal.files.push_back(leaving);
    }
    // File by file, the journal must outlive a power cut to put the old files
    // back. A whole tree arrives with one rename, so a lost journal only
    // leaves empty parent folders; its flush, which on some file systems
    // writes out every staged byte first, is spared.
    if (!m_files.WriteNewFile(m_journalPath, JournalText(m_journal), !m_wholeTree)) {
      FailWithError(m_journalPath);
      RemoveWorkFolder(m_staging, m_files);
      return false;
    }

    std::vector<size_t> aside;
    if (!MoveIntoPlace(aside)) {
      if (RollBack(m_journal, m_staging, m_aside, m_files)) {
        RemoveWorkFolder(m_staging, m_files);
        RemoveWorkFolder(m_aside, m_files);  // empty buckets after a whole roll-back
        (void)m_files.DeleteFile(m_journalPath);  // the next run would only find nothing to do
      } else {
        InstallLog().Line(L"Roll back of %s left unfinished; the next run finishes it", m_request.destination.c_str());
      }
      return false;
    }
    CleanUp(aside, m_aside, m_files);
    RemoveWorkFolder(m_staging, m_files);  // empty buckets: every staged file is in place
    if (!m_files.DeleteFile(m_journalPath))
      InstallLog().Line(L"Clean-up: the journal %s cannot be deleted (%s)", m_journalPath.c_str(),
                        Win32ErrorText(::GetLastError()).c_str());
    InstallLog().Line(L"Unpack %s into %s: %zu files checked and in place (%llu bytes), %zu old files replaced",
                      m_request.archivePath.c_str(), m_request.destination.c_str(), m_planned.size(),
                      static_cast<unsigned long long>(m_result.bytesInstalled), aside.size());
    return true;
  }

  bool MakeAsideBucket(size_t n) {
    const size_t bucket = n / kBucketFiles;
    if (m_asideBuckets.contains(bucket)) return true;
    if (!m_files.CreateFolder(Bucket(m_aside, n))) return false;
    m_asideBuckets.insert(bucket);
    return true;
  }

  bool MoveIntoPlace(std::vector<size_t>& aside) {
    if (m_wholeTree) {
      for (const std::wstring& folder : m_journal.newFolders)
        if (!m_files.CreateFolder(folder)) return FailWithError(folder);
      const std::wstring destination = m_request.destination.substr(0, m_request.destination.size() - 1);
      return m_files.Rename(StagedTree(m_staging), destination) || FailWithError(destination);
    }
    if (!m_files.CreateFolder(m_aside)) return FailWithError(m_aside);
    for (const std::wstring& folder : m_journal.newFolders) {
      if (m_files.CreateFolder(folder)) continue;
      const DWORD error = ::GetLastError();
      const DWORD attributes = m_files.Attributes(folder);
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return Fail(FailureFromError(error, folder));
    }
    for (size_t n = m_planned.size(); n < m_journal.files.size(); ++n) {
      const std::wstring target = m_request.destination + m_journal.files[n];
      if (!MakeAsideBucket(n)) return FailWithError(Bucket(m_aside, n));
      if (!m_files.Rename(target, Numbered(m_aside, n))) return Fail(InUse(target));
      aside.push_back(n);
    }
    for (size_t n = 0; n < m_planned.size(); ++n) {
      if (n % kCommitCancelStride == 0 && m_cancel) {
        m_result.failure.kind = InstallFailureKind::kCancelled;
        return false;
      }
      const PlannedFile& file = m_planned[n];
      const std::wstring target = m_request.destination + file.relative;
      if (file.exists) {
        if (!MakeAsideBucket(n)) return FailWithError(Bucket(m_aside, n));
        if (!m_files.Rename(target, Numbered(m_aside, n))) return Fail(InUse(target));
        aside.push_back(n);
      }
      if (!m_files.Rename(Numbered(m_staging, n), target)) return FailWithError(target);
    }
    return true;
  }

  PackageInstallRequest& m_request;
  CInstallFileSystem& m_files;
  const std::atomic<bool>& m_cancel;
  const PackageProgress& m_progress;
  const std::wstring m_staging;
  const std::wstring m_aside;
  const std::wstring m_journalPath;

  CZipReader m_reader;
  PackageInstallResult m_result;
  size_t m_refusals = 0;
  std::vector<PlannedFile> m_planned;
  std::unordered_set<std::wstring> m_packageSet;  // folded relative names of the planned files
  std::vector<std::wstring> m_folders;            // relative, parents first
  std::unordered_set<std::wstring> m_folderSet;   // folded
  std::vector<std::wstring> m_leaving;            // relative
  std::unordered_set<size_t> m_asideBuckets;      // made in the renamed-aside folder
  bool m_wholeTree = false;                       // see StagedTree
  InstallJournal m_journal;
};

// Finishes the journal of package `name` in `work`.
bool HealPackage(const std::wstring& work, const std::wstring& name, CInstallFileSystem& files) {
  const std::wstring staging = StagingFolder(work, name);
  const std::wstring aside = AsideFolder(work, name);
  const std::wstring journalPath = JournalPath(work, name);
  std::string text;
  InstallJournal journal;
  if (!files.ReadFile(journalPath, text) || !ParseJournal(text, journal)) {
    // Cut off while it was written: nothing had been changed yet.
    InstallLog().Line(L"Heal: %s is not whole; its staging is removed", journalPath.c_str());
    RemoveWorkFolder(staging, files);
    RemoveWorkFolder(aside, files);
    return files.DeleteFile(journalPath);
  }
  bool ended = !journal.wholeTree || !Exists(files, StagedTree(staging));
  for (size_t n = 0; n < journal.packageFileCount && ended && !journal.wholeTree; ++n)
    ended = !Exists(files, Numbered(staging, n));
  if (ended) {
    std::vector<size_t> asideFiles;
    for (size_t n = 0; n < journal.files.size(); ++n)
      if (Exists(files, Numbered(aside, n))) asideFiles.push_back(n);
    CleanUp(asideFiles, aside, files);
    RemoveWorkFolder(staging, files);
    InstallLog().Line(L"Heal: the install of %s into %s had ended; its clean-up is finished", name.c_str(),
                      journal.destination.c_str());
    return files.DeleteFile(journalPath);
  }
  if (!RollBack(journal, staging, aside, files)) {
    InstallLog().Line(L"Heal: the install of %s into %s cannot be rolled back completely yet", name.c_str(),
                      journal.destination.c_str());
    return false;
  }
  RemoveWorkFolder(staging, files);
  RemoveWorkFolder(aside, files);
  InstallLog().Line(L"Heal: the cut-off install of %s into %s is rolled back", name.c_str(),
                    journal.destination.c_str());
  return files.DeleteFile(journalPath);
}

std::vector<std::wstring> NamesFound(const std::wstring& pattern, bool folders) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  UniqueFind find(::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0));
  if (!find) return names;
  do {
    const bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder == folders) names.emplace_back(found.cFileName);
  } while (::FindNextFileW(find.get(), &found));
  return names;
}

std::wstring WithoutSuffix(const std::wstring& name, size_t suffixLength) {
  return name.substr(0, name.size() - std::min(name.size(), suffixLength));
}

}  // namespace

PackageInstallResult InstallPackageFiles(PackageInstallRequest request, CInstallFileSystem& files,
                                         const std::atomic<bool>& cancel, const PackageProgress& progress) {
  request.workFolder = WithBackslash(request.workFolder);
  request.destination = WithBackslash(request.destination);
  if (!HealInstallWork(request.workFolder, files)) {
    PackageInstallResult unhealed;
    unhealed.failure = InstallFailure(InstallFailureKind::kOther, request.workFolder);
    return unhealed;
  }
  PackageInstallResult result = CPackageInstall(request, files, cancel, progress).Run();
  (void)files.RemoveFolder(request.workFolder);  // stays while another package's work or a journal is there
  return result;
}

bool HealInstallWork(const std::wstring& workFolder, CInstallFileSystem& files) {
  const std::wstring work = WithBackslash(workFolder);
  const DWORD attributes = files.Attributes(work);
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  bool whole = true;
  for (const std::wstring& journal : NamesFound(work + L"*.journal", false))
    whole = HealPackage(work, WithoutSuffix(journal, 8), files) && whole;
  if (!whole) return false;
  // Work left without a journal: a staging cut off before its commit began.
  for (const std::wstring& folder : NamesFound(work + L"*.new", true)) {
    InstallLog().Line(L"Heal: removing the staging %s%s left by an earlier run", work.c_str(), folder.c_str());
    RemoveWorkFolder(work + folder + L"\\", files);
  }
  for (const std::wstring& folder : NamesFound(work + L"*.old", true)) RemoveWorkFolder(work + folder + L"\\", files);
  (void)files.RemoveFolder(work);  // stays when something else is in it
  return true;
}

bool HasUnfinishedInstall(const std::wstring& workFolder) {
  return !NamesFound(WithBackslash(workFolder) + L"*.journal", false).empty();
}

}  // namespace trellan
