// What a failed load of the counter page means, for the cashier and the log.
#pragma once

#include <string>

#include <glib.h>

namespace tavro {

// True for a load that did not fail but was given up: cancelled, replaced by another load, or
// turned into something else (a download) by a policy decision.
bool IsAbandonedLoad(const GError* error);
// The failure in plain Chinese ("页面服务器拒绝连接…").
std::string LoadErrorReason(const GError* error);

}  // namespace tavro
