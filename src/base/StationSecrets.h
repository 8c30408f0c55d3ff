// The station's own files that are never page data: the keys, the message-id store with its
// companions, and the browser's cookie and storage folder. The page may read local files
// (JsGetFileBase64), but not these, under whatever name it reaches them.
#pragma once

#include <string>

namespace tavro {

// True when the open file `fd` is one of the station's secrets: the same file as keys.ini,
// Buff.dat, Buff.dat-wal, Buff.dat-shm or Buff.dat-journal in the station's `folder` (links and
// ".." included, hard links too), or a file inside WebData/ there. Checked on the open file, so a
// name swapped after the check cannot slip past it. Every file counts as a secret when `folder` is
// not an absolute path.
bool IsStationSecret(int fd, const std::string& folder);

}  // namespace tavro
