/*
 * Reads a service's state straight from the service control manager and packs it into a
 * ServiceStatus. It asks only for connect rights on the manager and query-status rights on the
 * service. On any failure it fills problem and no_resources instead of the state fields.
 */
#include "platform/win32/service_query.h"

#include <windows.h>

#include <string_view>

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "winrules/system_values.h"

namespace sweepmark {

ServiceStatus query_service_status(std::string_view name) {
  // Query access only: the state is read, never changed, and never from the service control
  // tool's printed text, which is translated on Windows in other languages.
  ServiceStatus status;
  const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    // Read at once, before another call can overwrite the last error.
    const DWORD error = GetLastError();
    status.no_resources = is_resource_shortage(error);
    status.problem = describe_error("the service control manager could not be opened", error);
    return status;
  }
  const SC_HANDLE service = OpenServiceW(manager, widen(name).c_str(), SERVICE_QUERY_STATUS);
  SERVICE_STATUS read{};
  if (service == nullptr || !QueryServiceStatus(service, &read)) {
    const DWORD error = GetLastError();
    status.no_resources = is_resource_shortage(error);
    status.problem = describe_error("the service could not be asked", error);
  } else {
    status.state = read.dwCurrentState;
    // A service that reports ERROR_SERVICE_SPECIFIC_ERROR keeps its real code in
    // dwServiceSpecificExitCode, so that code is taken instead.
    status.error = read.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                       ? read.dwServiceSpecificExitCode
                       : read.dwWin32ExitCode;
    status.checkpoint = read.dwCheckPoint;
    status.wait_hint_ms = read.dwWaitHint;
  }
  // The service handle is null when OpenServiceW failed; past the first return the manager handle
  // is closed on every path.
  if (service != nullptr) {
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return status;
}

}  // namespace sweepmark
