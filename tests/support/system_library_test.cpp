/*
 * Checks three things. SystemLibrary loads a DLL by name from the system folder and returns the
 * same handle on each call. SystemFunction hands back a pointer of the requested function type, or
 * nullptr for a missing library or export. A DLL placed where the ordinary search would find it is
 * not loaded.
 */
#include "support/system_library.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "testkit/process.h"
#include "testkit/temp_folder.h"

namespace trellan {
namespace {

// Folder of a loaded module: the full path GetModuleFileNameW writes, cut at its last backslash.
std::wstring ModuleFolder(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  const std::wstring file(path, length);
  return file.substr(0, file.find_last_of(L'\\'));
}

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

TEST(SystemLibraryTest, LoadsFromTheSystemFolderOnceAndHandsOutTypedFunctions) {
  const HMODULE version = SystemLibrary(L"version.dll");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(SystemLibrary(L"version.dll"), version) << "loaded once, then kept";
  // Paths are compared without case, as Windows folder names are.
  EXPECT_EQ(_wcsicmp(ModuleFolder(version).c_str(), SystemFolder().c_str()), 0) << ModuleFolder(version);

  using SizeFn = DWORD WINAPI(LPCWSTR, LPDWORD);
  auto* size = SystemFunction<SizeFn>(L"version.dll", "GetFileVersionInfoSizeW");
  ASSERT_NE(size, nullptr);
  DWORD ignored = 0;
  // Calling through the typed pointer shows that the export resolved to a working function: it
  // returns a nonzero size for a file that has version data.
  EXPECT_GT(size((SystemFolder() + L"\\kernel32.dll").c_str(), &ignored), 0u) << "the system's own file has a version";

  EXPECT_EQ(SystemFunction<SizeFn>(L"version.dll", "NoSuchFunction"), nullptr);
  EXPECT_EQ(SystemFunction<SizeFn>(L"trellan-no-such-library.dll", "GetFileVersionInfoSizeW"), nullptr);
  EXPECT_EQ(SystemLibrary(L"trellan-no-such-library.dll"), nullptr);
}

// A DLL that the usual search finds (here through SetDllDirectory, as it
// would beside the program) is never the one SystemLibrary loads.
TEST(SystemLibraryTest, NeverLoadsADllFromOutsideTheSystemFolder) {
  testkit::TempFolder folder;
  const std::wstring planted = folder / L"trellan-planted-probe.dll";
  const std::wstring marker = planted + L".loaded";
  // The copied DLL leaves the marker file once it is loaded, so the marker shows whether any load
  // reached it. FALSE lets the copy overwrite an existing file.
  ASSERT_TRUE(::CopyFileW((testkit::BinFolder() + L"planted-marker.dll").c_str(), planted.c_str(), FALSE));
  ASSERT_TRUE(::SetDllDirectoryW(folder.path().c_str()));

  EXPECT_EQ(SystemLibrary(L"trellan-planted-probe.dll"), nullptr);
  EXPECT_FALSE(testkit::FileExists(marker)) << "loaded from outside the system folder";

  // The control: the usual search does find it there.
  const HMODULE found = ::LoadLibraryW(L"trellan-planted-probe.dll");
  EXPECT_NE(found, nullptr);
  EXPECT_TRUE(testkit::FileExists(marker)) << "the planted DLL was not reachable; the test proves nothing";
  if (found) (void)::FreeLibrary(found);  // only a test module
  (void)::SetDllDirectoryW(nullptr);  // back to the usual search
}

}  // namespace
}  // namespace trellan
