/*
 * Finds which of the station's files and folders the current account cannot write, and words the
 * message that tells the cashier so. The message takes the list of places along with an account
 * and a group name, which the two lookups here can supply.
 */
#include "station/FolderAccess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavro {

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as existing; the write test does follow
  // it, fails, and the place is listed.
  return lstat(path.c_str(), &st) == 0;
}

bool CanWrite(const std::string& path, bool folder) {
  // Making files in a folder takes search permission as well as write permission, hence X_OK for
  // folders.
  int mode = W_OK | R_OK | (folder ? X_OK : 0);
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

}  // namespace

std::vector<UnwritablePlace> UnwritablePlaces(const std::string& folder,
                                              const std::string& logFolderName) {
  std::vector<UnwritablePlace> places;
  // The store's side files are made in the folder itself: a read-only folder is enough to lose it.
  if (!CanWrite(folder, true)) places.push_back({folder, "程序文件夹"});
  for (const char* name : {"Buff.dat", "Buff.dat-wal", "Buff.dat-shm", "Buff.dat-journal"}) {
    const std::string path = folder + name;
    // A missing file is no problem in itself: creating it depends on the folder, tested above.
    if (Exists(path) && !CanWrite(path, false)) places.push_back({path, "付款记录"});
  }
  const std::string logs = folder + logFolderName;
  if (Exists(logs) && !CanWrite(logs, true)) places.push_back({logs, "日志文件夹"});
  return places;
}

std::string StationGroupOf(const std::string& folder) {
  struct stat st {};
  // Root's group is passed over, so the advice never names it. A folder of group "bar" with mode
  // 0775 gives "bar"; with mode 0755 it gives the default.
  if (stat(folder.c_str(), &st) == 0 && st.st_gid != 0 && (st.st_mode & S_IWGRP) != 0) {
    if (const group* g = getgrgid(st.st_gid); g != nullptr && g->gr_name != nullptr)
      return g->gr_name;
  }
  return "tavro";
}

std::string CurrentAccountName() {
  // The effective id, to match the ids the write test uses.
  const uid_t uid = geteuid();
  if (const passwd* pw = getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return "uid " + std::to_string(uid);
}

std::string FolderAccessMessage(const std::string& account, const std::string& group,
                                const std::string& folder,
                                const std::vector<UnwritablePlace>& places) {
  std::string text = "账户“" + account + "”不能写入吧台商品销售的文件夹 " + folder + "：\n";
  for (const UnwritablePlace& p : places) text += "    " + p.path + "（" + p.what + "）\n";
  text +=
      "\n因此本机无法记住已收到的付款：付款通知不会播报，也不会向计费服务器确认"
      "（服务器会在问题解决、重新启动本程序后再送来）；日志也可能无法保存。"
      "页面上的销售、交班和打印仍可使用。\n\n"
      "解决办法：请管理员在终端中执行\n\n    sudo adduser " +
      account + " " + group + "\n\n然后注销并重新登录此账户，再启动本程序。";
  return text;
}

}  // namespace tavro
