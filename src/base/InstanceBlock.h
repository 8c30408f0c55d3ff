// One station per user session. The first copy creates the instance block (a 128-byte file in the
// user's runtime folder, mode 0600, held under an exclusive lock while the copy runs) and listens
// on a socket beside it; a later copy finds the lock taken, asks the first copy to show its window,
// and ends. The lock goes with the process, so after the first copy has ended (even killed) a new
// start is a first copy again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavro {

// What a later copy asks of the first over the socket: show the main window. The number is what
// goes over the socket, the main window's message of old.
constexpr uint32_t kShowMainRequest = 6032;

constexpr const char* kInstanceBlockName = "8F521016-2B4F-4951-9244-45138466D685}tavro";
constexpr size_t kInstanceBlockSize = 128;

// Where the block goes: $XDG_RUNTIME_DIR; without one, /tmp/tavro-runtime-<uid>; when another
// account made that first, ~/.cache/tavro-runtime. Each is taken only when it is a folder of this
// account's that no other account may enter (made with mode 0700 when missing).
struct InstanceFolderChoice {
  std::string folder;                // with its trailing '/'; empty when none would do
  std::vector<std::string> refused;  // why each earlier place was not taken
};
InstanceFolderChoice ChooseInstanceFolder();
std::string InstanceFolder();

class InstanceBlock {
 public:
  InstanceBlock() = default;
  ~InstanceBlock();
  InstanceBlock(const InstanceBlock&) = delete;
  InstanceBlock& operator=(const InstanceBlock&) = delete;

  // True: this process is the first copy; the block is mapped and the show-instance socket listens.
  // False: another copy runs (it has been sent `msg` and has answered, or the wait timed out), or
  // the block cannot be made (then Problem() says why); the caller ends at once.
  bool CheckSingleInstance(const std::string& name, uint32_t msg, const std::string& folder = {},
                           int answerTimeoutMs = 5000);

  // Bytes 0-3 of the block: the main window's handle (X11 window id), little-endian.
  void PublishHandle(uint32_t handle);
  uint32_t PublishedHandle() const;

  // Descriptor that becomes readable when a later copy asks to be shown; -1 when not the first
  // copy.
  int ListenFd() const { return listenFd_; }
  // Accepts one waiting request, runs `onShow` (on the caller's thread, the main thread), then
  // answers so that the later copy can end. Requests from other users are refused.
  void ServeOne(const std::function<void()>& onShow);

  // Why the last CheckSingleInstance could not make the block; empty when it could, or when
  // another copy runs.
  const std::string& Problem() const { return problem_; }

  // Unmaps and closes the block; from here on a new start becomes a first copy.
  void Release();

 private:
  std::string blockPath_, socketPath_, problem_;
  int blockFd_ = -1;
  int listenFd_ = -1;
  unsigned char* view_ = nullptr;
  uint32_t msg_ = 0;
};

}  // namespace tavro
