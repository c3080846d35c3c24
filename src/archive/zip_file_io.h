#pragma once
// The file functions minizip reads an archive through, over one Win32 file
// handle, and the view the extraction reads local headers and entry data
// through. minizip reads headers a few bytes at a time; those reads, and the
// views, are served from one 1 MiB buffer, so that walking a central
// directory, or writing a run of small entries that lie one after the other,
// costs a few system calls instead of several per entry (each is expensive
// under Wine). The buffer is the reader's only sizeable memory, whatever the
// archive's size.
#include <minizip/ioapi.h>

#include <cstdint>
#include <vector>

#include "support/unique_handle.h"

namespace trellan {

class CZipFileIo {
 public:
  // Takes ownership of an open, readable file.
  explicit CZipFileIo(UniqueFile file);
  CZipFileIo(const CZipFileIo&) = delete;
  CZipFileIo& operator=(const CZipFileIo&) = delete;

  // The table for unzOpen2_64. Pass this object's address as the "path": the
  // open function hands it back as the stream. The file stays open until this
  // object is destroyed, whatever minizip closes.
  zlib_filefunc64_def Functions();

  // The file's size when it was handed over.
  uint64_t Size() const { return m_size; }
  // Reads at `offset`, past the buffer; the number of bytes read (0 at the
  // end or on error).
  uint32_t ReadAt(uint64_t offset, void* buffer, uint32_t size);

  // The largest view.
  static constexpr uint32_t kViewSize = 1 << 20;
  // `size` bytes (at most kViewSize) at `offset`, valid until the next call:
  // from the buffer, which is refilled from `offset` when it does not hold
  // them all. Null when the file ends first or cannot be read.
  const unsigned char* View(uint64_t offset, uint32_t size);

 private:
  static voidpf ZCALLBACK OpenStream(voidpf opaque, const void* path, int mode);
  static uLong ZCALLBACK ReadStream(voidpf opaque, voidpf stream, void* buffer, uLong size);
  static uLong ZCALLBACK WriteStream(voidpf opaque, voidpf stream, const void* buffer, uLong size);
  static ZPOS64_T ZCALLBACK TellStream(voidpf opaque, voidpf stream);
  static long ZCALLBACK SeekStream(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin);
  static int ZCALLBACK CloseStream(voidpf opaque, voidpf stream);
  static int ZCALLBACK ErrorStream(voidpf opaque, voidpf stream);

  uLong Read(void* buffer, uLong size);

  UniqueFile m_file;
  uint64_t m_size = 0;
  uint64_t m_position = 0;
  std::vector<char> m_buffer;
  uint64_t m_bufferStart = 0;
  uint32_t m_bufferLength = 0;
  bool m_failed = false;
};

}  // namespace trellan
