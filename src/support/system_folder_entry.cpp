// The entry point of the programs a user or a publisher may start from any
// folder (a browser's download folder): before the C runtime starts, before
// any constructor or library runs, the DLL search of the process is narrowed
// to the system folder, so that no DLL lying beside the program is ever
// loaded, neither by the program nor by system libraries on its behalf. Then
// the C runtime's own entry runs as usual.
//
// Built into each such executable (not the core library) with
// TRELLAN_RUNTIME_ENTRY naming the C runtime's entry it hands over to, and
// linked with this function as the image's entry (trellan_system_folder_entry
// in src/CMakeLists.txt).
#include "support/system_library.h"

extern "C" int TRELLAN_RUNTIME_ENTRY();

namespace {

// System DLLs that other system libraries load for the program later through
// delayed imports, which some loaders (Wine's, for its uxtheme) resolve by
// the process's first search order, the program's folder first, whatever the
// default directories say. Loaded now from the system folder, and kept, they
// are found by name among the loaded modules instead.
constexpr const wchar_t* kDelayLoadedByTheSystem[] = {L"msimg32.dll"};

}  // namespace

extern "C" int TrellanSystemFolderEntry() {
  // Without it (a Windows 7 lacking KB2533623) the program still runs; its own
  // loads stay restricted through SystemLibrary.
  (void)trellan::RestrictDllSearchToSystemFolder();
  for (const wchar_t* name : kDelayLoadedByTheSystem)
    (void)::LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);  // kept for the process's life; a miss changes nothing
  return TRELLAN_RUNTIME_ENTRY();
}
