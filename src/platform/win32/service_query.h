#pragma once

// The state of a service, as the service control manager reports it.

#include <string_view>

#include "winrules/service_status.h"

namespace sweepmark {

/// The state of the service `name` (see ServiceMonitor::query_service).
ServiceStatus query_service_status(std::string_view name);

}  // namespace sweepmark
