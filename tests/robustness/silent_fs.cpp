// A file system that never answers, as a hard-mounted network share whose server has gone: it
// mounts, and then leaves every question about a file in it unanswered for ever. The tests use
// it to show that the program never waits on such a file system.
//
// silent_fs <mount point>: mounts there, writes "mounted" and a line end to standard output and
// closes it, then serves until it is killed. Killing it ends the connection, and every process
// that was waiting on it gets an error.

#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <unistd.h>

namespace {

// No reply, ever: the process that asked waits until the file system goes.
void never_answer_lookup(fuse_req_t /*request*/, fuse_ino_t /*parent*/, const char* /*name*/) {}
void never_answer_getattr(fuse_req_t /*request*/, fuse_ino_t /*inode*/, fuse_file_info* /*file*/) {}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  fuse_lowlevel_ops operations{};
  operations.lookup = never_answer_lookup;
  operations.getattr = never_answer_getattr;
  char* arguments[] = {argv[0], nullptr};
  fuse_args parsed = FUSE_ARGS_INIT(1, arguments);
  fuse_session* session = fuse_session_new(&parsed, &operations, sizeof operations, nullptr);
  if (session == nullptr || fuse_session_mount(session, argv[1]) != 0) {
    return 1;
  }
  if (::write(STDOUT_FILENO, "mounted\n", 8) != 8) {
    return 1;
  }
  ::close(STDOUT_FILENO);
  return fuse_session_loop(session) == 0 ? 0 : 1;
}
