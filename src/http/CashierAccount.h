// The account of the cashier logged in on the page, as the command server answers it to local
// programs ({"Cmd":1}). The station sets it on the main thread when the page logs in; command
// server workers read it. Each read sees an old or a new value whole.
#pragma once

#include <mutex>
#include <string>

namespace tavro {

class CashierAccount {
 public:
  // UTF-8; empty: nobody logged in.
  std::string Get() const {
    std::lock_guard lock(m_);
    return account_;
  }
  void Set(std::string account) {
    std::lock_guard lock(m_);
    account_ = std::move(account);
  }

 private:
  mutable std::mutex m_;
  std::string account_;
};

}  // namespace tavro
