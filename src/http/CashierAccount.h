// The account of the cashier logged in on the page, as the command server answers it to local
// programs ({"Cmd":1}). The station sets it on the main thread when the page logs in; command
// server workers read it. Each read sees an old or a new value whole.
//
// A name longer than kMaxAccountBytes is refused, not cut: a cut name is not the account that
// logged in (and could be another one), whereas "nobody logged in" is an answer local programs
// already handle. The refusal clears the account and is logged once with the name's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace tavro {

// Longest account name the station keeps, in bytes of UTF-8; real ones are a few dozen at most.
constexpr std::size_t kMaxAccountBytes = 256;
// Longest reply to the account query: each byte of the name is at most one "\uXXXX" escape.
constexpr std::size_t kMaxAccountReplyBytes = 6 * kMaxAccountBytes + 32;

class CashierAccount {
 public:
  // UTF-8; empty: nobody logged in.
  std::string Get() const {
    std::lock_guard lock(m_);
    return account_;
  }
  // Keeps `account`, or clears it and returns false when it is longer than kMaxAccountBytes.
  bool Set(std::string account);
  // Names refused so far.
  uint64_t Refused() const {
    std::lock_guard lock(m_);
    return refused_;
  }

 private:
  mutable std::mutex m_;
  std::string account_;
  uint64_t refused_ = 0;
};

}  // namespace tavro
