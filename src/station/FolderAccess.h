// Can this account keep the station's state? The station folder, the message-id store (Buff.dat
// and its side files) and the log folder must be writable by the cashier's account; when they are
// not, the station cannot remember payments and cannot announce them. Checked once at start-up.
#pragma once

#include <string>
#include <vector>

namespace tavro {

struct UnwritablePlace {
  std::string path;
  std::string what;  // for the cashier: "程序文件夹", "付款记录", "日志文件夹"
};

// The places below `folder` (with its trailing '/') that this process cannot write, judged by the
// effective ids (faccessat, AT_EACCESS): the folder itself, Buff.dat, Buff.dat-wal, Buff.dat-shm
// and Buff.dat-journal where they exist, and the log folder `logFolderName` where it exists.
std::vector<UnwritablePlace> UnwritablePlaces(const std::string& folder,
                                              const std::string& logFolderName);

// The group that gives write access to `folder`: the folder's group when it is group-writable and
// not root's, else "tavro" (the package's group).
std::string StationGroupOf(const std::string& folder);
// The name of the account this process runs as ("uid N" when it has none).
std::string CurrentAccountName();

// The start-up message for the cashier, in Chinese: what cannot be written, what that means for
// payments, and what to do (sudo adduser ACCOUNT GROUP, then log in again).
std::string FolderAccessMessage(const std::string& account, const std::string& group,
                                const std::string& folder,
                                const std::vector<UnwritablePlace>& places);

}  // namespace tavro
