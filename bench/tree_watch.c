/* Runs a program and watches every process of its run until the last has ended: how many of them
 * are deletions at the peak, and the peak of their memory taken together.
 *
 *   tree_watch [-c NAME]... [-x NAME]... [-e PID]... [-i MICROSECONDS] [-q MILLISECONDS]
 *              [-o FILE] -- PROGRAM [ARGUMENT]...
 *
 * The watcher makes itself the reaper of everything the program starts, so a process that
 * outlives its parent (the program's detached deletions, the processes Wine starts through a
 * double fork) is still its descendant. Every interval (default 2,000 microseconds) it walks its
 * descendants through /proc/PID/task/TID/children and reads each one's /proc/PID/stat:
 *
 * - deletions: the descendants named NAME (-c, any number of times; the name the kernel shows, as
 *   in /proc/PID/comm) that run that program, not a fork of it yet to run another; without -c,
 *   every descendant but the program itself, and with -x NAME (any number of times) but the
 *   commands the program starts: those named NAME, and any while it is being started, when it
 *   still bears the program's name (see a_command); zombies are not counted;
 * - memory: the resident size of every descendant, the program included, and of each process -e
 *   names (a server the run uses but did not start), added up.
 *
 * It ends once no descendant is left, or with -q once the program has ended and no deletion has
 * been seen for that many milliseconds (for a run that starts servers that stay, as Wine's
 * desktop process; they are left to the watcher's own reaper). It then writes one line of JSON to
 * FILE (default: standard error): the program's exit code, the seconds until the program exited,
 * until the last deletion was seen and until the watch ended, the peaks, and the number of
 * samples taken. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <sys/prctl.h>
#include <sys/wait.h>

enum { k_most_names = 16, k_most_extras = 16 };

static const char* g_names[k_most_names];
static int g_name_count;
static const char* g_commands[k_most_names];
static int g_command_count;
static pid_t g_extras[k_most_extras];
static int g_extra_count;
static long g_page_kb;

struct sample {
  long deletions;
  long rss_kb;
};

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* What /proc/PID/stat tells of a process. */
struct stat_line {
  char name[64];
  char state;
  unsigned long flags;
  long nice;
  long rss_pages;
};

/* The kernel's flag for a process forked that has not run a program of its own yet. */
enum { k_forked_no_exec = 0x40 };

/* Reads /proc/PID/stat. False when the process has gone. */
static int read_stat(pid_t pid, struct stat_line* line) {
  char path[64];
  (void)snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) {
    return 0;
  }
  text[got] = '\0';
  /* The name sits between the first '(' and the last ')', and may hold either. */
  char* open_paren = strchr(text, '(');
  char* close_paren = strrchr(text, ')');
  if (open_paren == NULL || close_paren == NULL || close_paren < open_paren) {
    return 0;
  }
  size_t length = (size_t)(close_paren - open_paren - 1);
  if (length >= sizeof line->name) {
    length = sizeof line->name - 1;
  }
  memcpy(line->name, open_paren + 1, length);
  line->name[length] = '\0';
  /* After the name: the state (field 3), the flags (field 9), the nice value (field 19), the
   * resident size (field 24). */
  char* field = close_paren + 2;
  line->state = *field;
  line->flags = 0;
  line->nice = 0;
  line->rss_pages = 0;
  for (int index = 3; field != NULL; ++index) {
    if (index == 9) {
      line->flags = strtoul(field, NULL, 10);
    } else if (index == 19) {
      line->nice = strtol(field, NULL, 10);
    } else if (index == 24) {
      line->rss_pages = strtol(field, NULL, 10);
      break;
    }
    field = strchr(field, ' ');
    if (field != NULL) {
      ++field;
    }
  }
  return 1;
}

static int named(const char* name, const char* const* names, int count) {
  for (int i = 0; i < count; ++i) {
    if (strcmp(name, names[i]) == 0) {
      return 1;
    }
  }
  return 0;
}

/* With -x: the program's nice value as the sample began. */
static long g_program_nice;

/* With -x: true for a child of the program that has not run a program of its own and is a
 * command being started, not a deletion. A command the program starts is a fork of it until its
 * exec, bearing the program's name, and the exec changes its executable a moment before its name.
 * A deletion is a fork of the program that never runs another program and lowers its priority
 * first thing (nice 10, see "The Linux build" in the README); a command never does. So a fork
 * still at the program's priority counts as a command: a deletion is left out for the moment
 * before it lowers its priority, and counted in the next sample. */
static int a_command(pid_t parent, pid_t program, const struct stat_line* line) {
  return g_command_count > 0 && parent == program && (line->flags & k_forked_no_exec) != 0 &&
         line->nice <= g_program_nice;
}

/* The sample each process was last counted in, by process ID: the kernel may list a child twice
 * when its parent's children change while the list is read, and no process counts twice. */
static unsigned* g_counted_in;
static long g_pid_limit;
static unsigned g_sample_number;

/* Reads the children /proc lists for one task: the IDs, at most `most` of them. */
static size_t read_children(const char* path, pid_t* into, size_t most) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  static char text[1 << 16];
  size_t length = 0;
  for (ssize_t got;
       length < sizeof text - 1 && (got = read(fd, text + length, sizeof text - 1 - length)) > 0;) {
    length += (size_t)got;
  }
  close(fd);
  text[length] = '\0';
  size_t count = 0;
  for (char* at = text; count < most;) {
    char* end = NULL;
    const long pid = strtol(at, &end, 10);
    if (end == at) {
      break;
    }
    into[count++] = (pid_t)pid;
    at = end;
  }
  return count;
}

/* Adds the descendants of `pid` (itself excluded) to `into`, depth first. */
static void walk(pid_t pid, pid_t program, struct sample* into) {
  char path[64];
  (void)snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* tasks = opendir(path);
  if (tasks == NULL) {
    return;
  }
  enum { k_most_children = 8192 };
  pid_t* children = malloc(k_most_children * sizeof *children);
  for (struct dirent* task; children != NULL && (task = readdir(tasks)) != NULL;) {
    if (task->d_name[0] == '.') {
      continue;
    }
    char children_path[320];
    (void)snprintf(children_path, sizeof children_path, "/proc/%d/task/%s/children", (int)pid,
                   task->d_name);
    const size_t count = read_children(children_path, children, k_most_children);
    for (size_t i = 0; i < count; ++i) {
      const pid_t child = children[i];
      if (child <= 0 || child >= g_pid_limit || g_counted_in[child] == g_sample_number) {
        continue;
      }
      g_counted_in[child] = g_sample_number;
      struct stat_line line;
      if (!read_stat(child, &line) || line.state == 'Z') {
        continue;
      }
      into->rss_kb += line.rss_pages * g_page_kb;
      /* A named program counts once it runs: a process Wine forks to start another shows the
       * name of its parent until it runs the program it is for. */
      if (g_name_count > 0
              ? named(line.name, g_names, g_name_count) && (line.flags & k_forked_no_exec) == 0
              : child != program && !named(line.name, g_commands, g_command_count) &&
                    !a_command(pid, program, &line)) {
        ++into->deletions;
      }
      walk(child, program, into);
    }
  }
  free(children);
  closedir(tasks);
}

static struct sample take_sample(pid_t program) {
  struct sample sample = {0, 0};
  ++g_sample_number;
  struct stat_line own;
  g_program_nice = g_command_count > 0 && read_stat(program, &own) ? own.nice : 0;
  walk(getpid(), program, &sample);
  for (int i = 0; i < g_extra_count; ++i) {
    struct stat_line line;
    if (read_stat(g_extras[i], &line)) {
      sample.rss_kb += line.rss_pages * g_page_kb;
    }
  }
  return sample;
}

int main(int argc, char** argv) {
  const char* out_path = NULL;
  long interval_us = 2000;
  long quiet_ms = -1;
  int option;
  while ((option = getopt(argc, argv, "+c:x:e:i:o:q:")) != -1) {
    switch (option) {
      case 'c':
        if (g_name_count == k_most_names) {
          return 2;
        }
        g_names[g_name_count++] = optarg;
        break;
      case 'x':
        if (g_command_count == k_most_names) {
          return 2;
        }
        g_commands[g_command_count++] = optarg;
        break;
      case 'e':
        if (g_extra_count == k_most_extras) {
          return 2;
        }
        g_extras[g_extra_count++] = (pid_t)atoi(optarg);
        break;
      case 'i':
        interval_us = atol(optarg);
        break;
      case 'o':
        out_path = optarg;
        break;
      case 'q':
        quiet_ms = atol(optarg);
        break;
      default:
        return 2;
    }
  }
  if (optind >= argc || interval_us <= 0) {
    return 2;
  }
  g_page_kb = sysconf(_SC_PAGESIZE) / 1024;
  FILE* pid_max = fopen("/proc/sys/kernel/pid_max", "re");
  if (pid_max == NULL || fscanf(pid_max, "%ld", &g_pid_limit) != 1 || g_pid_limit <= 0) {
    g_pid_limit = 1L << 22; /* the most Linux allows */
  }
  if (pid_max != NULL) {
    (void)fclose(pid_max);
  }
  g_counted_in = calloc((size_t)g_pid_limit, sizeof *g_counted_in);
  if (g_counted_in == NULL) {
    return 3;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
    perror("prctl(PR_SET_CHILD_SUBREAPER)");
    return 3;
  }

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t program = fork();
  if (program < 0) {
    return 3;
  }
  if (program == 0) {
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
    }
    execv(argv[optind], argv + optind);
    _exit(127);
  }

  int exit_code = -1;
  double exit_s = -1;
  double last_deletion_s = 0;
  double ended_s = -1;
  struct sample peak = {0, 0};
  long samples = 0;
  const struct timespec pause = {interval_us / 1000000, (interval_us % 1000000) * 1000};
  for (;;) {
    const struct sample now = take_sample(program);
    ++samples;
    if (now.deletions > peak.deletions) {
      peak.deletions = now.deletions;
    }
    if (now.rss_kb > peak.rss_kb) {
      peak.rss_kb = now.rss_kb;
    }
    const double now_s = seconds_since(&start);
    if (now.deletions > 0) {
      last_deletion_s = now_s;
    }
    int status = 0;
    pid_t ended;
    while ((ended = waitpid(-1, &status, WNOHANG)) > 0) {
      if (ended == program) {
        exit_s = seconds_since(&start);
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    if ((ended < 0 && errno == ECHILD) || (quiet_ms >= 0 && exit_s >= 0 && now.deletions == 0 &&
                                           (now_s - last_deletion_s) * 1000 >= (double)quiet_ms)) {
      ended_s = seconds_since(&start);
      break;
    }
    nanosleep(&pause, NULL);
  }

  FILE* out = out_path == NULL ? stderr : fopen(out_path, "we");
  if (out == NULL) {
    return 4;
  }
  const int written =
      fprintf(out,
              "{\"exit\": %d, \"exit_s\": %.6f, \"last_deletion_s\": %.6f, \"ended_s\": %.6f, "
              "\"peak_deletions\": %ld, \"peak_rss_kb\": %ld, \"samples\": %ld}\n",
              exit_code, exit_s, last_deletion_s, ended_s, peak.deletions, peak.rss_kb, samples);
  return fclose(out) == 0 && written > 0 ? 0 : 4;
}
