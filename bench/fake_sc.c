/* A stand-in for the service control tool, for one service, as the benchmarks need it: appends
 * the moment it started (CLOCK_MONOTONIC, in nanoseconds) and its arguments as one line to the
 * file named by SWEEPMARK_SC_LOG, and keeps the service's state in the file beside it named like
 * it with ".state" added, as tests/kit/sc does beside itself:
 *
 *   sc query NAME   prints the state the way the Windows tool does ("STATE : 4  RUNNING");
 *   sc stop NAME    a running service stops at once (exit code 1062, cut to eight bits as a
 *                   process exit code is, when it was not running);
 *   sc start NAME   a stopped service runs (1056 when it was not stopped).
 *
 * A missing state file means a running service. The state is replaced through a rename, so a
 * query never reads half of it. It starts no other program and links statically, so that its
 * timestamp says when it was launched. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { k_running = 4, k_stopped = 1 };

static int append_line(const char* path, const char* line, size_t length) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, line, length) != (ssize_t)length) {
    return 0;
  }
  close(fd);
  return 1;
}

static int read_state(const char* path) {
  char text[16] = {0};
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return k_running;
  }
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  return got > 0 && strncmp(text, "STOPPED", 7) == 0 ? k_stopped : k_running;
}

static int write_state(const char* path, int state) {
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.%d", path, (int)getpid()) >=
      (int)sizeof temporary) {
    return 0;
  }
  const char* text = state == k_stopped ? "STOPPED\n" : "RUNNING\n";
  const int fd = open(temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) {
    return 0;
  }
  close(fd);
  return rename(temporary, path) == 0;
}

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* log = getenv("SWEEPMARK_SC_LOG");
  if (log == NULL) {
    return 2;
  }
  char line[512];
  int length =
      snprintf(line, sizeof line, "%lld", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
  for (int i = 1; i < argc && length > 0 && (size_t)length < sizeof line; ++i) {
    length += snprintf(line + length, sizeof line - (size_t)length, " %s", argv[i]);
  }
  if (length <= 0 || (size_t)length >= sizeof line - 1) {
    return 3;
  }
  line[length++] = '\n';
  if (!append_line(log, line, (size_t)length)) {
    return 4;
  }

  char state_path[4096];
  if (snprintf(state_path, sizeof state_path, "%s.state", log) >= (int)sizeof state_path) {
    return 3;
  }
  const int state = read_state(state_path);
  const char* verb = argc > 1 ? argv[1] : "";
  if (strcmp(verb, "query") == 0) {
    printf("SERVICE_NAME: %s\n", argc > 2 ? argv[2] : "");
    printf("        TYPE               : 10  WIN32_OWN_PROCESS\n");
    printf("        STATE              : %d  %s\n", state,
           state == k_stopped ? "STOPPED" : "RUNNING");
    printf("        WIN32_EXIT_CODE    : 0  (0x0)\n");
    printf("        SERVICE_EXIT_CODE  : 0  (0x0)\n");
    printf("        CHECKPOINT         : 0x0\n");
    printf("        WAIT_HINT          : 0x0\n");
    return fflush(stdout) == 0 ? 0 : 4;
  }
  if (strcmp(verb, "stop") == 0) {
    if (state != k_running) {
      return 1062 & 0xFF;
    }
    return write_state(state_path, k_stopped) ? 0 : 4;
  }
  if (strcmp(verb, "start") == 0) {
    if (state != k_stopped) {
      return 1056 & 0xFF;
    }
    return write_state(state_path, k_running) ? 0 : 4;
  }
  return 0;
}
