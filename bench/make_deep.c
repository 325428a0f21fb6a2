/* Makes COUNT subfolders of FOLDER, session-000000 onwards, each a chain of DEPTH folders with a
 * file at the bottom:
 *
 *   make_deep FOLDER COUNT DEPTH
 *
 * The chain is made one level at a time through the descriptor of the level above (mkdirat, then
 * openat), so its paths may be far longer than PATH_MAX; two descriptors are open at any time. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

/* Each level adds the name and a slash: 2,000 levels make a path of 12,000 bytes. */
static const char k_level[] = "level";

static int make_chain(int folder, const char* name, long depth) {
  if (mkdirat(folder, name, 0755) != 0) {
    return 0;
  }
  int current = openat(folder, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  for (long level = 1; current >= 0 && level < depth; ++level) {
    if (mkdirat(current, k_level, 0755) != 0) {
      close(current);
      return 0;
    }
    const int next = openat(current, k_level, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    close(current);
    current = next;
  }
  if (current < 0) {
    return 0;
  }
  const int file = openat(current, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const int made = file >= 0 && write(file, "x", 1) == 1;
  if (file >= 0) {
    close(file);
  }
  close(current);
  return made;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    (void)fprintf(stderr, "usage: make_deep FOLDER COUNT DEPTH\n");
    return 2;
  }
  const long count = atol(argv[2]);
  const long depth = atol(argv[3]);
  const int folder = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0 || count < 0 || depth < 1) {
    return 3;
  }
  for (long i = 0; i < count; ++i) {
    char name[32];
    (void)snprintf(name, sizeof name, "session-%06ld", i);
    if (!make_chain(folder, name, depth)) {
      perror(name);
      return 1;
    }
  }
  close(folder);
  return 0;
}
