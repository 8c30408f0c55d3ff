// The settings dialog's link test: can this station reach a billing server and does it answer?
// Connects, sends the station login and a keep-alive, and waits for the keep-alive's answer, all
// within one deadline. Blocking: run it off the main thread; another thread may end it early.
#pragma once

#include <chrono>
#include <string>

#include "link/TcpClient.h"

namespace tavro {

enum class LinkProbeOutcome {
  Answered,       // the keep-alive was answered
  ConnectFailed,  // no connection (refused, unreachable, name unknown, connect time-out)
  NoAnswer,       // connected, but no keep-alive answer before the deadline, or the server closed
  BadAnswer,  // a frame that does not decipher with the frame key: not our server, or keys differ
  Cancelled,
};

struct LinkProbeResult {
  LinkProbeOutcome outcome = LinkProbeOutcome::Cancelled;
  std::string text;  // for the cashier, in Chinese
};

class LinkProbe {
 public:
  // `key`: the frame key (StationSettings::frameKey for the station's own).
  explicit LinkProbe(std::string key) : key_(std::move(key)) {}
  // Runs the test against `host` (a msgurl value: every "http://" is removed) and `port`, ending by
  // `timeout` from now. Frames other than the answer (notifications pushed at login) are read and
  // ignored; nothing is acknowledged.
  LinkProbeResult Run(const std::string& host, int port, std::chrono::milliseconds timeout);
  // From any thread: Run returns Cancelled at once.
  void Cancel() { client_.Cancel(); }

 private:
  std::string key_;
  TcpClient client_;
};

}  // namespace tavro
