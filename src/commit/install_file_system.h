#pragma once
// The file-system calls of staging, commit, roll-back and heal, behind one
// seam: the program uses the system's; tests fail any call on purpose, or end
// the "process" at a given call, and check that the install stays whole.
// Every call reports failure through its result and leaves the system's
// error in GetLastError().
#include <windows.h>

#include <cstdint>
#include <string>

#include "archive/zip_reader.h"

namespace trellan {

class CInstallFileSystem {
 public:
  virtual ~CInstallFileSystem() = default;

  // Creates one folder (its parent must exist). Fails when anything is there.
  virtual bool CreateFolder(const std::wstring& path);
  // Removes one empty folder.
  virtual bool RemoveFolder(const std::wstring& path);
  // Renames a file on one volume; never replaces an existing target.
  virtual bool Rename(const std::wstring& from, const std::wstring& to);
  // Deletes a file, clearing a read-only attribute first.
  virtual bool DeleteFile(const std::wstring& path);
  // Deletes the file at the next restart (a running program's image).
  virtual bool DeleteAtRestart(const std::wstring& path);
  // INVALID_FILE_ATTRIBUTES when nothing is there.
  virtual DWORD Attributes(const std::wstring& path);
  // Writes `bytes` into a file that must not exist yet (never through a
  // link); with `durable`, flushes it to the disk before it returns.
  virtual bool WriteNewFile(const std::wstring& path, const std::string& bytes, bool durable);
  // Reads a whole small file; false when it cannot be read.
  virtual bool ReadFile(const std::wstring& path, std::string& bytes);
  // Writes one archive entry into `target` (see CZipReader::ExtractEntry).
  virtual ZipResult WriteEntry(CZipReader& reader, int index, const std::wstring& target);
  // Whether the file could be renamed now: opened for deletion with every
  // sharing mode, as a rename needs.
  virtual bool CanRename(const std::wstring& path);
  // Free bytes for this process on the volume holding `folder`.
  virtual bool FreeBytes(const std::wstring& folder, uint64_t& bytes);
};

// The system's file calls.
CInstallFileSystem& SystemInstallFileSystem();

}  // namespace trellan
