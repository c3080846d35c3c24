// Staging, commit, roll-back and heal of one package, with file calls failed
// or the "process" ended at every step: the destination is always exactly the
// old tree or the new one.
#include "commit/package_transaction.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>

#include "support/unique_handle.h"
#include "testkit/temp_folder.h"
#include "testkit/zip_builder.h"

namespace trellan {
namespace {

using testkit::ZipItem;

// Each kind names one overridable file call that FaultyFileSystem can fail. kAny counts calls of
// every kind together.
enum class Call { kCreateFolder, kRemoveFolder, kRename, kDeleteFile, kWriteJournal, kWriteEntry, kAny };

const char* CallName(Call call) {
  switch (call) {
    case Call::kCreateFolder: return "CreateFolder";
    case Call::kRemoveFolder: return "RemoveFolder";
    case Call::kRename: return "Rename";
    case Call::kDeleteFile: return "DeleteFile";
    // kWriteJournal labels the WriteNewFile override, so the trace shows the method's name.
    case Call::kWriteJournal: return "WriteNewFile";
    case Call::kWriteEntry: return "WriteEntry";
    default: return "any call";
  }
}

// Thrown from inside a file call to stand for the process ending there. The install under test
// gets no chance to clean up before the test catches it.
struct ProcessEnded {};

// The system's file calls, except that the Nth call of one kind fails once
// (or, with `endProcess`, the Nth call of any kind never returns).
class FaultyFileSystem : public CInstallFileSystem {
 public:
  // failAt is 1-based and counts only calls of the chosen kind, or all calls for kAny. endProcess
  // turns the failure into a ProcessEnded throw.
  FaultyFileSystem(Call call, int failAt, bool endProcess = false)
      : m_call(call), m_failAt(failAt), m_endProcess(endProcess) {}

  // Set once the chosen call has been reached. If a run ends without it, the run made fewer calls
  // of that kind than failAt.
  bool injected() const { return m_injected; }

  bool CreateFolder(const std::wstring& path) override {
    return Allowed(Call::kCreateFolder) && CInstallFileSystem::CreateFolder(path);
  }
  bool RemoveFolder(const std::wstring& path) override {
    return Allowed(Call::kRemoveFolder) && CInstallFileSystem::RemoveFolder(path);
  }
  bool Rename(const std::wstring& from, const std::wstring& to) override {
    return Allowed(Call::kRename) && CInstallFileSystem::Rename(from, to);
  }
  bool DeleteFile(const std::wstring& path) override {
    return Allowed(Call::kDeleteFile) && CInstallFileSystem::DeleteFile(path);
  }
  bool WriteNewFile(const std::wstring& path, const std::string& bytes, bool durable) override {
    return Allowed(Call::kWriteJournal) && CInstallFileSystem::WriteNewFile(path, bytes, durable);
  }
  // The failing WriteEntry reports kZipCannotOpenFile, with last error set to ERROR_DISK_FULL.
  ZipResult WriteEntry(CZipReader& reader, int index, const std::wstring& target) override {
    return Allowed(Call::kWriteEntry) ? CInstallFileSystem::WriteEntry(reader, index, target) : kZipCannotOpenFile;
  }

 private:
  bool Allowed(Call call) {
    // Only one call per instance is failed. With kRename and failAt 2, the first rename passes
    // (count 1), the second fails (count 2), and every later call passes because m_injected is
    // set. Calls of other kinds are never counted.
    if (m_injected || (m_call != Call::kAny && call != m_call) || ++m_count != m_failAt) return true;
    m_injected = true;
    if (m_endProcess) throw ProcessEnded{};
    ::SetLastError(call == Call::kWriteEntry ? ERROR_DISK_FULL : ERROR_ACCESS_DENIED);
    return false;
  }

  Call m_call;
  int m_failAt;
  bool m_endProcess;
  int m_count = 0;
  bool m_injected = false;
};

using Tree = std::map<std::wstring, std::string>;  // relative path -> content; folders end with "\"

// Walks root+relative recursively, adding folders with a trailing backslash and empty content, and
// files with their bytes. A missing folder adds nothing, so a missing destination reads as an
// empty tree.
void ReadTree(const std::wstring& root, const std::wstring& relative, Tree& tree) {
  WIN32_FIND_DATAW found{};
  UniqueFind find(::FindFirstFileW((root + relative + L"*").c_str(), &found));
  if (!find) return;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative + name + L"\\"] = "";
      ReadTree(root, relative + name + L"\\", tree);
    } else {
      tree[relative + name] = testkit::ReadFileBytes(root + relative + name);
    }
  } while (::FindNextFileW(find.get(), &found));
}

Tree TreeOf(const std::wstring& root) {
  Tree tree;
  ReadTree(root, L"", tree);
  return tree;
}

// Map order puts every folder before the entries below it, because the folder's key is a prefix of
// theirs. Creating each folder therefore finds its parent already made. The ASSERT only returns
// from this function.
void WriteTree(const std::wstring& root, const Tree& tree) {
  (void)::CreateDirectoryW(root.c_str(), nullptr);
  for (const auto& [path, content] : tree) {
    if (path.back() == L'\\') (void)::CreateDirectoryW((root + path).c_str(), nullptr);
    else ASSERT_TRUE(testkit::WriteFileBytes(root + path, content));
  }
}

// An install over an existing one (or into a missing folder): the package
// replaces two files, adds a folder and a file, and moves its "12_3" folder
// onto "Tool", whose file the package does not bring leaves.
const Tree kOldTree = {
    {L"a.txt", "old a"}, {L"keep.cfg", "old keep"}, {L"sub\\", ""}, {L"sub\\b.dll", "old b"},
    {L"Tool\\", ""},     {L"Tool\\tool.exe", "old tool"}, {L"Tool\\stale.dll", "old stale"},
};
const Tree kNewTree = {
    {L"a.txt", "new a"},        {L"keep.cfg", "old keep"},          {L"sub\\", ""},
    {L"sub\\b.dll", "new b"},   {L"sub\\deep\\", ""},               {L"sub\\deep\\c.dat", "new c"},
    {L"Tool\\", ""},            {L"Tool\\tool.exe", "new tool"},
};
// A fresh install has no keep.cfg or anything else from an old install: only the four package
// files and their folders.
const Tree kFreshTree = {
    {L"a.txt", "new a"}, {L"sub\\", ""}, {L"sub\\b.dll", "new b"}, {L"sub\\deep\\", ""}, {L"sub\\deep\\c.dat", "new c"},
    {L"Tool\\", ""},     {L"Tool\\tool.exe", "new tool"},
};

class PackageTransactionTest : public testing::Test {
 protected:
  // The base folder exists but the destination and work folders do not, so
  // InstallsIntoAMissingFolder starts from nothing.
  void SetUp() override {
    m_destination = m_temp / L"base\\Zorvex\\";
    m_work = m_temp / L"base\\Zorvex.setup\\";
    m_package = m_temp / L"package.zip";
    (void)::CreateDirectoryW((m_temp / L"base").c_str(), nullptr);
    ASSERT_TRUE(testkit::WriteZip(m_package, {ZipItem("a.txt", "new a"), ZipItem("sub/b.dll", "new b"),
                                              ZipItem("sub/deep/c.dat", "new c"), ZipItem("12_3/tool.exe", "new tool")}));
  }

  PackageInstallRequest Request() const {
    PackageInstallRequest request;
    request.name = L"tool";
    request.archivePath = m_package;
    request.destination = m_destination;
    request.workFolder = m_work;
    // moveFrom and moveTo make the installed 12_3 folder appear as Tool in the destination.
    request.moveFrom = L"12_3";
    request.moveTo = L"Tool";
    return request;
  }

  PackageInstallResult Install(CInstallFileSystem& files = SystemInstallFileSystem()) {
    return InstallPackageFiles(Request(), files, m_cancel);
  }

  testkit::TempFolder m_temp;
  std::wstring m_destination;
  std::wstring m_work;
  std::wstring m_package;
  std::atomic<bool> m_cancel{false};
};

TEST_F(PackageTransactionTest, InstallsOverAnExistingTreeAndLeavesNoWork) {
  WriteTree(m_destination, kOldTree);
  const PackageInstallResult result = Install();
  EXPECT_FALSE(result.failure.failed()) << FailureLogText(result.failure);
  EXPECT_EQ(TreeOf(m_destination), kNewTree);
  EXPECT_TRUE(result.movedFolder);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

TEST_F(PackageTransactionTest, InstallsIntoAMissingFolder) {
  EXPECT_FALSE(Install().failure.failed());
  EXPECT_EQ(TreeOf(m_destination), kFreshTree);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

// One table row: which call fails, over an existing install or into a new folder.
struct FaultCase {
  Call call;
  bool overExisting;
};

class PackageTransactionFaultTest : public PackageTransactionTest, public testing::WithParamInterface<FaultCase> {
 protected:
  // Without an existing install, the "old tree" is the empty tree a missing destination reads as.
  const Tree& OldTree() const { return GetParam().overExisting ? kOldTree : kEmpty; }
  const Tree& NewTree() const { return GetParam().overExisting ? kNewTree : kFreshTree; }
  // Each loop pass starts from the same state. RemoveTree clears the destination and any work a
  // previous pass left.
  void Reset() {
    testkit::RemoveTree(m_destination);
    testkit::RemoveTree(m_work);
    if (GetParam().overExisting) WriteTree(m_destination, kOldTree);
  }
  const Tree kEmpty;
};

// Each call of the kind fails in turn (the 1st, the 2nd, ...) until a run
// meets no such call: a failed step leaves the old tree, a step that passes
// (a failed clean-up delete) the new one, and no run leaves work behind.
TEST_P(PackageTransactionFaultTest, AFailingCallLeavesTheOldTreeOrTheNew) {
  // n grows until FaultyFileSystem reaches no call: when a run never met the nth call, every call
  // of the kind has been failed once.
  for (int n = 1;; ++n) {
    Reset();
    FaultyFileSystem files(GetParam().call, n);
    const PackageInstallResult result = Install(files);
    if (!files.injected()) {
      EXPECT_FALSE(result.failure.failed());
      break;
    }
    SCOPED_TRACE(std::string(CallName(GetParam().call)) + " number " + std::to_string(n) + " failed");
    // A failed result must leave the old tree. A run that still succeeds, like one whose clean-up
    // delete failed, must leave the new tree.
    EXPECT_EQ(TreeOf(m_destination), result.failure.failed() ? OldTree() : NewTree());
    // A journal that could not be deleted stays for the next run, which only finishes the clean-up.
    ASSERT_TRUE(HealInstallWork(m_work, SystemInstallFileSystem()));
    EXPECT_EQ(TreeOf(m_destination), result.failure.failed() ? OldTree() : NewTree());
    EXPECT_FALSE(HasUnfinishedInstall(m_work));
    EXPECT_FALSE(testkit::FolderExists(m_work));
  }
}

// The process ends at each call in turn: what is left is the old tree or the
// new one, and the next run's heal leaves the old tree (a commit cut off) or
// the new one (a commit that had ended), with no work left.
using PackageTransactionEndTest = PackageTransactionFaultTest;

TEST_P(PackageTransactionEndTest, AProcessEndedAtAnyCallIsHealedByTheNextRun) {
  for (int n = 1;; ++n) {
    Reset();
    // kAny with endProcess stops the install at its nth file call of any kind, covering every
    // point in the run.
    FaultyFileSystem files(Call::kAny, n, true);
    bool ended = false;
    try {
      (void)Install(files);
    } catch (const ProcessEnded&) {
      ended = true;
    }
    if (!ended) break;
    SCOPED_TRACE("ended at call " + std::to_string(n));
    // Every file left is whole: its old version or its new one.
    for (const auto& [path, content] : TreeOf(m_destination)) {
      const auto old = OldTree().find(path);
      const auto fresh = NewTree().find(path);
      EXPECT_TRUE((old != OldTree().end() && old->second == content) ||
                  (fresh != NewTree().end() && fresh->second == content))
          << "left half-made: " << testing::PrintToString(path);
    }
    ASSERT_TRUE(HealInstallWork(m_work, SystemInstallFileSystem()));
    const Tree healed = TreeOf(m_destination);
    // Healing settles the tree on one side: old when the commit was cut off, new when it had
    // ended.
    EXPECT_TRUE(healed == OldTree() || healed == NewTree());
    EXPECT_FALSE(HasUnfinishedInstall(m_work));
    EXPECT_FALSE(testkit::FolderExists(m_work));
    // And the next install completes.
    EXPECT_FALSE(Install().failure.failed());
    EXPECT_EQ(TreeOf(m_destination), NewTree());
  }
}

// A kind the install never calls in one setting ends its loop at once. For example, RemoveFolder
// and DeleteFile are only listed over an existing install.
INSTANTIATE_TEST_SUITE_P(Calls, PackageTransactionFaultTest,
                         testing::Values(FaultCase{Call::kCreateFolder, true}, FaultCase{Call::kCreateFolder, false},
                                         FaultCase{Call::kRemoveFolder, true}, FaultCase{Call::kRename, true}, FaultCase{Call::kRename, false},
                                         FaultCase{Call::kDeleteFile, true}, FaultCase{Call::kWriteJournal, true},
                                         FaultCase{Call::kWriteEntry, true}, FaultCase{Call::kWriteEntry, false},
                                         FaultCase{Call::kAny, true}, FaultCase{Call::kAny, false}));
INSTANTIATE_TEST_SUITE_P(EveryCall, PackageTransactionEndTest,
                         testing::Values(FaultCase{Call::kAny, true}, FaultCase{Call::kAny, false}));

TEST_F(PackageTransactionTest, AFileHeldOpenStopsTheCommitBeforeAnyChangeAndRetrySucceeds) {
  WriteTree(m_destination, kOldTree);
  const std::wstring held = m_destination + L"sub\\b.dll";
  {
    // Sharing only reads keeps the install from renaming or deleting b.dll while the handle is
    // open. Closing it at the end of the block lets the retry succeed.
    UniqueFile holder(::CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    const PackageInstallResult result = Install();
    // The commit is stopped before any change, naming the held path as the subject, and the work
    // folder is still removed.
    EXPECT_EQ(result.failure.kind, InstallFailureKind::kFileInUse) << FailureLogText(result.failure);
    EXPECT_EQ(result.failure.subject, held);
    EXPECT_EQ(TreeOf(m_destination), kOldTree);
    EXPECT_FALSE(testkit::FolderExists(m_work));
  }
  EXPECT_FALSE(Install().failure.failed());
  EXPECT_EQ(TreeOf(m_destination), kNewTree);
}

TEST_F(PackageTransactionTest, AReadOnlyOldFileIsReplacedAndTheNewOneIsWritable) {
  WriteTree(m_destination, kOldTree);
  ASSERT_TRUE(::SetFileAttributesW((m_destination + L"a.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  const PackageInstallResult result = Install();
  EXPECT_FALSE(result.failure.failed()) << FailureLogText(result.failure);
  EXPECT_EQ(TreeOf(m_destination), kNewTree);
  EXPECT_FALSE(::GetFileAttributesW((m_destination + L"a.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

// Too little room: the step fails before it writes anything, with the numbers.
class NoRoomFileSystem : public CInstallFileSystem {
 public:
  // Reports 1024 free bytes on every drive, far below what the four package files need.
  bool FreeBytes(const std::wstring&, uint64_t& bytes) override {
    bytes = 1024;
    return true;
  }
};

TEST_F(PackageTransactionTest, TooLittleRoomFailsBeforeAnyWriteWithTheNumbers) {
  WriteTree(m_destination, kOldTree);
  NoRoomFileSystem files;
  const PackageInstallResult result = Install(files);
  EXPECT_EQ(result.failure.kind, InstallFailureKind::kDiskFull);
  // The drive is the first two characters of the destination path. neededBytes only has to be at
  // least 4 × 4096 = 16384.
  EXPECT_EQ(result.failure.drive, m_destination.substr(0, 2));
  EXPECT_EQ(result.failure.freeBytes, 1024u);
  EXPECT_GE(result.failure.neededBytes, 4u * 4096u);
  EXPECT_EQ(TreeOf(m_destination), kOldTree);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

TEST_F(PackageTransactionTest, ACancelDuringStagingLeavesTheOldTree) {
  WriteTree(m_destination, kOldTree);
  // The progress callback sets the cancel flag on its first call, so the install sees it while
  // staging.
  const PackageInstallResult result =
      InstallPackageFiles(Request(), SystemInstallFileSystem(), m_cancel, [this](uint64_t, uint64_t) { m_cancel = true; });
  EXPECT_EQ(result.failure.kind, InstallFailureKind::kCancelled);
  EXPECT_EQ(TreeOf(m_destination), kOldTree);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

// Packages with an entry that cannot be installed fail whole: nothing changes.
struct RefusedPackage {
  const char* what;
  std::vector<ZipItem> items;
  InstallFailureKind kind;
};

class RefusedPackageTest : public PackageTransactionTest, public testing::WithParamInterface<RefusedPackage> {};

// The fixture's package is overwritten with the case's entries before Install. The old tree must
// stay as it was, and no work folder may be left.
TEST_P(RefusedPackageTest, FailsWithoutChangingTheDestination) {
  WriteTree(m_destination, kOldTree);
  ASSERT_TRUE(testkit::WriteZip(m_package, GetParam().items));
  const PackageInstallResult result = Install();
  EXPECT_EQ(result.failure.kind, GetParam().kind) << FailureLogText(result.failure);
  EXPECT_EQ(TreeOf(m_destination), kOldTree);
  EXPECT_FALSE(testkit::FolderExists(m_work));
}

INSTANTIATE_TEST_SUITE_P(
    Packages, RefusedPackageTest,
    testing::Values(
        RefusedPackage{"climbing", {ZipItem("a.txt", "new a"), ZipItem("../evil.txt", "x")}, InstallFailureKind::kUnsafeName},
        RefusedPackage{"too long", {ZipItem("a.txt", "new a"), ZipItem(std::string(250, 'n') + ".txt", "x")},
                       InstallFailureKind::kPathTooLong},
        RefusedPackage{"damaged",
                       {ZipItem("a.txt", "new a"), ZipItem("sub/b.dll", "new b").Stored().Raw(5, 0x12345678)},
                       InstallFailureKind::kDamaged},
        RefusedPackage{"a file where a folder is", {ZipItem("keep.cfg/inner.txt", "x")},
                       InstallFailureKind::kNotWritable}),
    [](const testing::TestParamInfo<RefusedPackage>& info) {
      // Spaces become underscores because gtest parameter names may only contain letters, digits
      // and underscores.
      std::string name = info.param.what;
      for (char& c : name) if (c == ' ') c = '_';
      return name;
    });

TEST_F(PackageTransactionTest, ANonZipPackageIsDamaged) {
  WriteTree(m_destination, kOldTree);
  ASSERT_TRUE(testkit::WriteFileBytes(m_package, "not a zip"));
  // An unreadable archive fails as kDamaged before the destination is touched.
  EXPECT_EQ(Install().failure.kind, InstallFailureKind::kDamaged);
  EXPECT_EQ(TreeOf(m_destination), kOldTree);
}

}  // namespace
}  // namespace trellan
