// The two program-wide strings written on the main thread and read on other threads (command
// server workers, forwarding client). Each read sees an old or a new value whole.
#pragma once

#include <string>

namespace tavro {

// Account name of the logged-in cashier (UTF-8), set by the page's login function.
std::string LoginAccount();
void SetLoginAccount(const std::string& account);

// Host of the goods service (SetConfig.ini con/jfserverip), set at page start-up; empty disables
// forwarding.
std::string ForwardHost();
void SetForwardHost(const std::string& host);

}  // namespace tavro
