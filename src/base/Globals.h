// The account the page's login function records (UTF-8), written on the main thread and read on any
// thread; each read sees an old or a new value whole. Only the page functions still set it; the
// station hands the account to the command server itself (CashierAccount), and this goes once
// the page functions no longer set it.
#pragma once

#include <string>

namespace tavro {

std::string LoginAccount();
void SetLoginAccount(const std::string& account);

}  // namespace tavro
