#include "archive/zip_file_io.h"

#include <algorithm>
#include <cstring>

namespace trellan {
namespace {

constexpr uint32_t kReadBufferSize = CZipFileIo::kViewSize;

CZipFileIo* Self(voidpf stream) { return static_cast<CZipFileIo*>(stream); }

}  // namespace

CZipFileIo::CZipFileIo(UniqueFile file) : file_(std::move(file)), buffer_(kReadBufferSize) {
  LARGE_INTEGER size{};
  if (::GetFileSizeEx(file_.get(), &size)) size_ = static_cast<uint64_t>(size.QuadPart);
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

voidpf ZCALLBACK CZipFileIo::OpenStream(voidpf, const void* path, int) {
  return const_cast<void*>(path);
}

uLong ZCALLBACK CZipFileIo::ReadStream(voidpf, voidpf stream, void* buffer, uLong size) {
  return Self(stream)->Read(buffer, size);
}

uLong ZCALLBACK CZipFileIo::WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }  // read only

ZPOS64_T ZCALLBACK CZipFileIo::TellStream(voidpf, voidpf stream) { return Self(stream)->position_; }

long ZCALLBACK CZipFileIo::SeekStream(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  CZipFileIo& io = *Self(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      io.position_ = offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_CUR:
      io.position_ += offset;
      return 0;
    case ZLIB_FILEFUNC_SEEK_END:
      io.position_ = io.size_ + offset;
      return 0;
    default:
      return -1;
  }
}

int ZCALLBACK CZipFileIo::CloseStream(voidpf, voidpf) { return 0; }

int ZCALLBACK CZipFileIo::ErrorStream(voidpf, voidpf stream) { return Self(stream)->failed_ ? 1 : 0; }

uLong CZipFileIo::Read(void* buffer, uLong size) {
  auto* out = static_cast<char*>(buffer);
  uLong done = 0;
  while (done < size) {
    const uint32_t wanted = static_cast<uint32_t>(std::min<uLong>(size - done, 0x40000000));
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      const auto offset = static_cast<uint32_t>(position_ - bufferStart_);
      const uint32_t take = std::min(wanted, bufferLength_ - offset);
      std::memcpy(out + done, buffer_.data() + offset, take);
      done += take;
      position_ += take;
      continue;
    }
    if (wanted >= kReadBufferSize) {  // entry data: no copy through the buffer
      const uint32_t got = ReadAt(position_, out + done, wanted);
      done += got;
      position_ += got;
      if (got < wanted) break;
      continue;
    }
    bufferStart_ = position_;
    bufferLength_ = ReadAt(position_, buffer_.data(), kReadBufferSize);
    if (bufferLength_ == 0) break;
  }
  return done;
}

const unsigned char* CZipFileIo::View(uint64_t offset, uint32_t size) {
  if (size > kReadBufferSize) return nullptr;
  if (offset < bufferStart_ || offset - bufferStart_ + size > bufferLength_) {
    bufferStart_ = offset;
    bufferLength_ = ReadAt(offset, buffer_.data(), kReadBufferSize);
    if (size > bufferLength_) return nullptr;
  }
  return reinterpret_cast<const unsigned char*>(buffer_.data()) + (offset - bufferStart_);
}

uint32_t CZipFileIo::ReadAt(uint64_t offset, void* buffer, uint32_t size) {
  // A positioned read: no separate seek call, whatever minizip did before.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(file_.get(), buffer, size, &got, &at)) {
    if (::GetLastError() != ERROR_HANDLE_EOF) failed_ = true;
    return 0;
  }
  return got;
}

}  // namespace trellan
