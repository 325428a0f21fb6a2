#include "platform/linux/stuck_examiners.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <sys/file.h>
#include <sys/stat.h>

#include "platform/linux/fd.h"
#include "platform/linux/run_folder.h"

namespace sweepmark {
namespace {

constexpr const char* k_file = "stuck-examiners";

// At most this many records are kept, whatever the file holds: the runs of one machine leave
// few, and a file that grew beyond would be no record of ours.
constexpr std::size_t k_most_records = 256;

// The most of any file read here: the record, the boot ID, a process's stat line.
constexpr std::size_t k_most_bytes = std::size_t{64} * 1024;

/// This boot's ID: a process ID and start time say nothing across a reboot.
std::string boot_id() {
  const Fd fd(::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC));
  std::string id = fd.get() < 0 ? std::string() : read_start(fd.get(), k_most_bytes);
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
    id.pop_back();
  }
  return id;
}

std::string hex(std::string_view text) {
  constexpr std::string_view k_digits = "0123456789abcdef";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    out += k_digits[byte >> 4];
    out += k_digits[byte & 0xF];
  }
  return out;
}

bool unhex(std::string_view text, std::string& out) {
  const auto digit = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  if (text.size() % 2 != 0) {
    return false;
  }
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) {
      return false;
    }
    out += static_cast<char>(high * 16 + low);
  }
  return true;
}

/// The records of `text` that are still stuck in this boot.
std::vector<StuckExaminer> parse_stuck(const std::string& text, const std::string& boot) {
  std::vector<StuckExaminer> stuck;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && stuck.size() < k_most_records) {
    std::istringstream fields(line);
    std::string their_boot;
    std::string link;
    StuckExaminer record;
    if (fields >> their_boot >> record.pid >> record.start >> record.device >> record.inode >>
            link &&
        their_boot == boot && unhex(link, record.link) && record.pid > 0 &&
        process_start(record.pid) == record.start) {
      stuck.push_back(std::move(record));
    }
  }
  return stuck;
}

/// The record file in the run folder, locked for this process alone; invalid when it cannot be
/// had within a moment (another run holds it only for as long as it takes to read or write it).
Fd open_locked() {
  const Fd run(open_run_folder());
  if (run.get() < 0) {
    return Fd();
  }
  Fd fd(::openat(run.get(), k_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return Fd();
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      return fd;
    }
    const timespec moment{0, 10'000'000};
    ::nanosleep(&moment, nullptr);
  }
  return Fd();
}

}  // namespace

unsigned long long process_start(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    return 0;
  }
  // "pid (name) state ppid ... starttime ...": the name may hold anything, so the fields are
  // counted from its last ')'. The start time is the 22nd field, the 20th after the name.
  const std::string stat = read_start(fd.get(), k_most_bytes);
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) {
    return 0;
  }
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  char state = 0;
  unsigned long long start = 0;
  for (int at = 1; at <= 20 && fields >> field; ++at) {
    if (at == 1) {
      state = field.front();
    } else if (at == 20) {
      start = std::strtoull(field.c_str(), nullptr, 10);
    }
  }
  return state == 'Z' || state == 'X' ? 0 : start;
}

std::vector<StuckExaminer> stuck_examiners_of(std::uint64_t device, std::uint64_t inode) {
  const Fd fd = open_locked();
  if (fd.get() < 0) {
    return {};
  }
  std::vector<StuckExaminer> stuck = parse_stuck(read_start(fd.get(), k_most_bytes), boot_id());
  std::erase_if(stuck, [&](const StuckExaminer& record) {
    return record.device != device || record.inode != inode;
  });
  return stuck;
}

void keep_stuck_examiners(std::uint64_t device, std::uint64_t inode,
                          const std::vector<StuckExaminer>& stuck) {
  const Fd fd = open_locked();
  if (fd.get() < 0) {
    return;
  }
  const std::string boot = boot_id();
  std::vector<StuckExaminer> kept = parse_stuck(read_start(fd.get(), k_most_bytes), boot);
  std::erase_if(kept, [&](const StuckExaminer& record) {
    return record.device == device && record.inode == inode;
  });
  kept.insert(kept.end(), stuck.begin(), stuck.end());
  std::string text;
  for (const StuckExaminer& record : kept) {
    text += boot + " " + std::to_string(record.pid) + " " + std::to_string(record.start) + " " +
            std::to_string(record.device) + " " + std::to_string(record.inode) + " " +
            hex(record.link) + "\n";
  }
  // In place, under the lock: a reader sees the file only whole.
  if (::ftruncate(fd.get(), 0) == 0) {
    (void)write_all(fd.get(), text);
  }
}

}  // namespace sweepmark
