#include "http/CashierAccount.h"

#include "base/Log.h"

namespace tavro {

// The routine tags this file's log entries end with.
constexpr std::string_view kCashierAccountSetTag = "CashierAccount.Set";

bool CashierAccount::Set(std::string account) {
  const std::size_t size = account.size();
  bool first = false;
  {
    std::lock_guard lock(m_);
    if (size <= kMaxAccountBytes) {
      account_ = std::move(account);
      return true;
    }
    account_.clear();
    first = refused_++ == 0;
  }
  // The name itself is not logged: it may be anything of any size.
  if (first)
    LogError(kCashierAccountSetTag, "account name of " + std::to_string(size) +
                                        " bytes refused (at most " +
                                        std::to_string(kMaxAccountBytes) +
                                        "); the command server answers that nobody is logged in");
  return false;
}

}  // namespace tavro
