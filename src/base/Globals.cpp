/*
 * Keeps one string under a mutex; the getter copies it while locked, so callers never share its
 * storage.
 */
#include "base/Globals.h"

#include <mutex>

namespace tavro {
namespace {

std::mutex g_mutex;
std::string g_loginAccount;

}  // namespace

std::string LoginAccount() {
  std::lock_guard lock(g_mutex);
  return g_loginAccount;
}

void SetLoginAccount(const std::string& account) {
  std::lock_guard lock(g_mutex);
  g_loginAccount = account;
}

}  // namespace tavro
