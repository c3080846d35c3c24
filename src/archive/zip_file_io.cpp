/*
 * Adapts one Win32 file handle to minizip's file-function table. The object itself becomes the
 * stream, and seeks and tells only move m_position, because every read is positioned and never
 * uses the handle's own pointer. Small reads and View share one buffer, so a run of header reads
 * costs one system call, while large reads go straight to the caller. Writes are refused, and a
 * failed read sets the flag that minizip's error query reports.
 */
#include "archive/zip_file_io.h"

#include <algorithm>
#include <cstring>

namespace trellan {
namespace {

// The buffer and the largest view are the same size, so any allowed view fits in one fill.
constexpr uint32_t kReadBufferSize = CZipFileIo::kViewSize;

CZipFileIo* Self(voidpf stream) { return static_cast<CZipFileIo*>(stream); }

}  // namespace

CZipFileIo::CZipFileIo(UniqueFile file) : m_file(std::move(file)), m_buffer(kReadBufferSize) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(m_file.get(), &size)) m_size = static_cast<uint64_t>(size.QuadPart);
}

zlib_filefunc64_def CZipFileIo::Functions() {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = &CZipFileIo::OpenStream;
  functions.zread_file = &CZipFileIo::ReadStream;
  functions.zwrite_file = &CZipFileIo::WriteStream;
  functions.ztell64_file = &CZipFileIo::TellStream;
  functions.zseek64_file = &CZipFileIo::SeekStream;
  functions.zclose_file = &CZipFileIo::CloseStream;
  functions.zerror_file = &CZipFileIo::ErrorStream;
  functions.opaque = nullptr;
  return functions;
}

// The "path" given to unzOpen2_64 is this object's address, so it becomes the stream that every
// other callback receives.
voidpf ZCALLBACK CZipFileIo::OpenStream(voidpf, const void* path, int) {
  return const_cast<void*>(path);
}

uLong ZCALLBACK CZipFileIo::ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return Self(stream)->Read(buffer, size);
}

uLong ZCALLBACK CZipFileIo::WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }  // read only

ZPOS64_T ZCALLBACK CZipFileIo::TellStream(voidpf, voidpf stream) { return Self(stream)->m_position; }

// Only the position moves: nothing is checked against the size here, and a later read past the end
// simply returns 0.
long ZCALLBACK CZipFileIo::SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  CZipFileIo& io = *Self(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      io.m_position = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      io.m_position += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      io.m_position = io.m_size + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK CZipFileIo::CloseStream(voidpf, voidpf) { return 0; }

int ZCALLBACK CZipFileIo::ErrorStream(voidpf, voidpf stream) { return Self(stream)->m_failed ? 1 : 0; }

uLong CZipFileIo::Read(void* buffer, uLong size) {
  auto* out = static_cast<char*>(buffer);
  uLong done = 0;
  while (done < size) {
    // Each step is capped so that its size fits the 32-bit count that ReadFile takes.
    const uint32_t wanted = static_cast<uint32_t>(std::min<uLong>(size - done, 0x40000000));
    if (m_position >= m_bufferStart && m_position < m_bufferStart + m_bufferLength) {
      const auto offset = static_cast<uint32_t>(m_position - m_bufferStart);
      const uint32_t take = std::min(wanted, m_bufferLength - offset);
      std::memcpy(out + done, m_buffer.data() + offset, take);
      done += take;
      m_position += take;
      continue;
    }
    // For example, a 2 MiB read outside the buffer lands directly in the caller's memory, while a
    // 30-byte header read refills the buffer from m_position.
    if (wanted >= kReadBufferSize) {  // entry data: no copy through the buffer
      const uint32_t got = ReadAt(m_position, out + done, wanted);
      done += got;
      m_position += got;
      if (got < wanted) break;
      continue;
    }
    m_bufferStart = m_position;
    m_bufferLength = ReadAt(m_position, m_buffer.data(), kReadBufferSize);
    // An empty fill ends the loop; otherwise the next pass copies from the fresh buffer.
    if (m_bufferLength == 0) break;
  }
  return done;
}

const unsigned char* CZipFileIo::View(uint64_t offset, uint32_t size) {
  if (size > kReadBufferSize) return nullptr;
  // The offset test comes first so the subtraction cannot wrap; with the buffer at 1000, a 30-byte
  // view at 1500 needs no read.
  if (offset < m_bufferStart || offset - m_bufferStart + size > m_bufferLength) {
    m_bufferStart = offset;
    m_bufferLength = ReadAt(offset, m_buffer.data(), kReadBufferSize);
    if (size > m_bufferLength) return nullptr;
  }
  return reinterpret_cast<const unsigned char*>(m_buffer.data()) + (offset - m_bufferStart);
}

uint32_t CZipFileIo::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  // A positioned read: no separate seek call, whatever minizip did before.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(m_file.get(), buffer, size, &got, &at)) {
    // Reaching the end of the file is not an error, so only other failures set m_failed.
    if (::GetLastError() != ERROR_HANDLE_EOF) m_failed = true;
    return 0;
  }
  return got;
}

}  // namespace trellan
