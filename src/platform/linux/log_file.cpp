#include "platform/linux/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "platform/linux/fd.h"
#include "platform/linux/paths.h"

namespace sweepmark {
namespace {

/// A regular file open for appending.
class PosixAppendFile final : public AppendFile {
 public:
  PosixAppendFile(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
  std::uint64_t size() const override { return m_size; }
  bool append(std::string_view text) override {
    if (!write_all(m_fd.get(), text)) {
      return false;
    }
    m_size += text.size();
    return true;
  }

 private:
  Fd m_fd;
  std::uint64_t m_size;
};

}  // namespace

std::unique_ptr<AppendFile> open_append_file(std::string_view path) {
  // Without blocking: a FIFO without a reader fails at once, and anything but a regular file is
  // closed unwritten.
  Fd fd(::open(posix_path(path).c_str(),
               O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return nullptr;
  }
  return std::make_unique<PosixAppendFile>(fd.release(), static_cast<std::uint64_t>(info.st_size));
}

}  // namespace sweepmark
