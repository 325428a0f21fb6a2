// Sweepmark: empties the broker's public folder of every subfolder but ASSETS, stopping and
// restarting the broker service around the purge when the settings ask for it. It reads no
// arguments and opens no window; it writes its settings file, and the run log where the settings
// name one. Its exit code says how the run went.

#include "app/main_code.h"
#include "platform/platform.h"

int main() {
  const std::unique_ptr<sweepmark::Platform> platform = sweepmark::make_real_platform();
  return sweepmark::main_code(*platform);
}
