// tavro-billing-sim: plays the billing server for demos, tests and installers.
//
// Listens for stations, answers keep-alives (6024, echoing the request's MsgSize) and account
// logins (6026), prints every frame a station sends as one JSON line on standard output, and
// pushes notifications read from standard input. Each input line is, optionally after "@N " to
// address station N only (default: every connected station), either
//   a notification's JSON text          sent as a MsgNotify frame
//   !keepalive on|off                   answer keep-alives or stay silent
//   !keepalive-skew MS                  add MS to the echoed MsgSize (negative: older)
//   !login on|off                       answer account logins
//   !refuse on|off                      close each connection once its station login is read, as
//                                       a server does that does not know the station (also
//                                       --refuse)
//   !garbage                            send a frame that does not decipher
//   !huge                               announce a frame length of 2 GiB
//   !split on|off                       write every byte as a segment of its own
//   !merge N                            hold the next N frames and write them as one segment
//   !delay MS                           hold every later frame MS milliseconds before writing it
//   !trickle MS                         write every byte of later frames MS milliseconds apart
//   !frame JSON                         send a frame built from JSON (as tavro-tool frame encode)
//   !raw HEX                            send raw bytes
//   !close                              close the connection
//   !text-hex HEX                       send a MsgNotify whose text is the raw bytes HEX (for
//                                       texts that are not JSON or hold line breaks)
//   !redeliver on|off                   as the billing server does: payments (Cmd 1 with a
//                                       MessageId) that no station has acknowledged are sent
//                                       again to each station at its login (also --redeliver)
// Settings changed without "@N" apply to stations that connect later too.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Aes.h"
#include "base/ExeFolder.h"
#include "base/Json.h"
#include "base/Narrow.h"
#include "base/StationConfig.h"
#include "base/StationSettings.h"
#include "link/BillingLink.h"
#include "link/Frame.h"
#include "link/FrameJson.h"

namespace {

using namespace tavro;
using Clock = std::chrono::steady_clock;

struct Behaviour {
  bool keepAlive = true;
  int32_t keepAliveSkew = 0;
  bool loginAnswer = true;
  bool split = false;
  int delayMs = 0;
  int trickleMs = 0;
  bool refuse = false;
};

struct Segment {
  Clock::time_point due;
  std::string bytes;
  size_t sent = 0;  // bytes already written: a big frame goes out in many parts
};

struct Station {
  int id = 0;
  int fd = -1;
  std::string peer;
  Behaviour b;
  FrameCutter cutter;
  std::deque<Segment> out;
  std::string merged;
  int mergeLeft = 0;
  // Closed; erased from the table once the pass that dropped it has ended, so that the code still
  // holding it (an answer in the middle of a read) can see that it is gone.
  bool dropped = false;
};

std::string NowText() {
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return buf;
}

void Emit(Json j) {
  Json line = Json::object();
  line["time"] = NowText();
  line.update(j);
  std::string text = JsonAsciiDump(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void EmitError(const std::string& text) {
  Emit({{"event", "error"}, {"text", text}});
}

// The most a drop reads away of what the station has sent before closing.
constexpr size_t kDropDrainBytes = 1 << 20;

class Simulator {
 public:
  Simulator(std::string key) : key_(std::move(key)) {}

  void Listen(const std::string& host, int port) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::strerror(errno));
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
      throw std::runtime_error("not an IPv4 address: " + host);
    }
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0) {
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                               std::strerror(errno));
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    Emit({{"event", "listening"}, {"host", host}, {"port", ntohs(addr.sin_port)}});
  }

  void SetDefaults(const Behaviour& b) { defaults_ = b; }
  void SetRedeliver(bool on) { redeliver_ = on; }

  int Run() {
    sigset_t sigs;
    sigemptyset(&sigs);
    sigaddset(&sigs, SIGINT);
    sigaddset(&sigs, SIGTERM);
    sigprocmask(SIG_BLOCK, &sigs, nullptr);
    int sfd = signalfd(-1, &sigs, SFD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    bool stdinOpen = true;
    for (;;) {
      std::vector<pollfd> fds;
      fds.push_back({sfd, POLLIN, 0});
      fds.push_back({listenFd_, POLLIN, 0});
      fds.push_back({stdinOpen ? 0 : -1, POLLIN, 0});
      std::vector<int> ids;
      int timeout = -1;
      auto now = Clock::now();
      for (auto& [id, st] : stations_) {
        short ev = POLLIN;
        if (!st->out.empty()) {
          if (st->out.front().due <= now) {
            ev |= POLLOUT;
          } else {
            auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(st->out.front().due - now)
                    .count() +
                1;
            if (timeout < 0 || ms < timeout) timeout = static_cast<int>(ms);
          }
        }
        fds.push_back({st->fd, ev, 0});
        ids.push_back(id);
      }
      int r = poll(fds.data(), fds.size(), timeout);
      if (r < 0 && errno != EINTR) throw std::runtime_error(std::strerror(errno));
      if (fds[0].revents) break;
      if (fds[1].revents) Accept();
      if (fds[2].revents) stdinOpen = ReadStdin();
      for (size_t i = 0; i < ids.size(); ++i) {
        auto it = stations_.find(ids[i]);
        if (it == stations_.end()) continue;
        if (fds[3 + i].revents & (POLLIN | POLLHUP | POLLERR)) ReadStation(*it->second);
        Flush(*it->second);
      }
      std::erase_if(stations_, [](const auto& entry) { return entry.second->dropped; });
    }
    for (auto& [id, st] : stations_) {
      if (!st->dropped) close(st->fd);
    }
    return 0;
  }

 private:
  void Accept() {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    if (fd < 0) return;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto st = std::make_unique<Station>();
    st->id = ++lastId_;
    st->fd = fd;
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr.sin_addr, ip, sizeof ip);
    st->peer = std::string(ip) + ":" + std::to_string(ntohs(addr.sin_port));
    st->b = defaults_;
    Emit({{"event", "connect"}, {"station", st->id}, {"peer", st->peer}});
    stations_[st->id] = std::move(st);
  }

  void Drop(Station& st, const char* why) {
    if (st.dropped) return;
    st.dropped = true;
    Emit({{"event", "disconnect"}, {"station", st.id}, {"reason", why}});
    // The end of our stream goes first and what the station has already sent is read away, so
    // the close is an orderly one: closing with unread bytes makes the kernel send a reset, and
    // the station would then see "reset by peer" instead of the server closing.
    // A station that keeps sending is read no further than kDropDrainBytes.
    shutdown(st.fd, SHUT_WR);
    char drain[4096];
    for (size_t read = 0; read < kDropDrainBytes;) {
      const ssize_t n = recv(st.fd, drain, sizeof drain, MSG_DONTWAIT);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
    }
    close(st.fd);
    st.out.clear();
  }

  void ReadStation(Station& st) {
    char buf[65536];
    ssize_t n = recv(st.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return Drop(st, "closed by station");
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      return Drop(st, std::strerror(errno));
    }
    st.cutter.Feed(std::string_view(buf, static_cast<size_t>(n)));
    std::string frame;
    for (;;) {
      auto res = st.cutter.Next(frame);
      if (res == FrameCutter::Result::NeedMore) return;
      if (res == FrameCutter::Result::Broken) return Drop(st, "broken frame length");
      Json j;
      try {
        j = DescribeFrame(frame, key_, FrameDirection::FromStation);
      } catch (const std::exception& e) {
        Emit({{"event", "broken"}, {"station", st.id}, {"text", e.what()}});
        return Drop(st, "broken frame");
      }
      Json line = {{"event", "frame"}, {"station", st.id}};
      line.update(j);
      Emit(line);
      Answer(st, j);
      if (st.dropped) return;
    }
  }

  void Answer(Station& st, const Json& msg) {
    auto id = JsonInt(msg, "Msg_Id");
    if (id == MsgNotify && msg.contains("fields")) {
      std::string acked = JsonText(msg["fields"], "MessageId");
      std::erase_if(unacked_, [&](const auto& p) { return p.first == acked; });
    }
    if (id == MsgStationLogin && st.b.refuse) return Drop(st, "refused");
    if (id == MsgStationLogin && redeliver_ && !unacked_.empty()) {
      Emit({{"event", "redeliver"}, {"station", st.id}, {"count", unacked_.size()}});
      for (const auto& [pid, frame] : unacked_) SendFrame(st, frame);
    }
    FrameHeader h;
    if (id == MsgKeepAlive && st.b.keepAlive) {
      h.Msg_Id = MsgKeepAlive;
      h.MsgSize = static_cast<int32_t>(static_cast<uint32_t>(JsonInt(msg, "MsgSize")) +
                                       static_cast<uint32_t>(st.b.keepAliveSkew));
      SendFrame(st, BuildFrame(h, {}, key_));
    } else if (id == MsgAccountLogin && st.b.loginAnswer) {
      h.Msg_Id = MsgAccountLogin;
      SendFrame(st, BuildFrame(h, {}, key_));
    }
  }

  void SendFrame(Station& st, std::string frame) {
    if (st.dropped) return;
    if (frame.size() >= 4 && frame.size() < 65536) {
      // Say what went out, decoded where it can be.
      try {
        Json j = DescribeFrame(frame, key_, FrameDirection::ToStation);
        Json line = {{"event", "sent"}, {"station", st.id}};
        line.update(j);
        Emit(line);
      } catch (const std::exception&) {
        Emit({{"event", "sent"}, {"station", st.id}, {"rawHex", BytesToHex(frame)}});
      }
    }
    if (st.mergeLeft > 0) {
      st.merged += frame;
      if (--st.mergeLeft > 0) return;
      frame = std::move(st.merged);
      st.merged.clear();
    }
    auto due = Clock::now() + std::chrono::milliseconds(st.b.delayMs);
    if (st.b.trickleMs > 0) {
      if (!st.out.empty()) due = std::max(due, st.out.back().due);
      for (char c : frame) {
        due += std::chrono::milliseconds(st.b.trickleMs);
        st.out.push_back({due, std::string(1, c)});
      }
    } else if (st.b.split) {
      for (char c : frame) st.out.push_back({due, std::string(1, c)});
    } else {
      st.out.push_back({due, std::move(frame)});
    }
    Flush(st);
  }

  void Flush(Station& st) {
    if (st.dropped) return;
    auto now = Clock::now();
    while (!st.out.empty() && st.out.front().due <= now) {
      Segment& seg = st.out.front();
      ssize_t n = send(st.fd, seg.bytes.data() + seg.sent, seg.bytes.size() - seg.sent,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        return Drop(st, std::strerror(errno));
      }
      seg.sent += static_cast<size_t>(n);
      if (seg.sent < seg.bytes.size()) return;
      st.out.pop_front();
    }
  }

  bool ReadStdin() {
    char buf[65536];
    for (;;) {
      ssize_t n = read(0, buf, sizeof buf);
      if (n == 0) return false;
      if (n < 0) return errno == EAGAIN || errno == EINTR;
      input_.append(buf, static_cast<size_t>(n));
      size_t nl;
      while ((nl = input_.find('\n')) != std::string::npos) {
        std::string line = input_.substr(0, nl);
        input_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
          Command(line);
        } catch (const std::exception& e) {
          EmitError(e.what());
        }
      }
    }
  }

  static bool OnOff(const std::string& v) {
    if (v == "on") return true;
    if (v == "off") return false;
    throw std::runtime_error("expected on or off, got '" + v + "'");
  }

  void Command(std::string line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return;
    line.erase(0, start);
    std::optional<int> target;
    if (line[0] == '@') {
      size_t sp = line.find(' ');
      target = std::stoi(line.substr(1, sp - 1));
      line = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (!stations_.count(*target))
        throw std::runtime_error("no station " + std::to_string(*target));
    }
    std::vector<Station*> to;
    for (auto& [id, st] : stations_) {
      if (!target || id == *target) to.push_back(st.get());
    }
    if (line.empty() || line[0] != '!') {
      // A notification: the line's JSON text as it is, in the code page.
      if (!JsonParse(line)) throw std::runtime_error("not JSON: " + line);
      FrameHeader h;
      h.Msg_Id = MsgNotify;
      std::string payload;
      WriteStreamStr(payload, Utf8ToNarrow(line));
      std::string frame = BuildFrame(h, payload, key_);
      if (auto j = JsonParseObject(line);
          j && JsonInt(*j, "Cmd") == 1 && j->contains("MessageId")) {
        std::string pid = JsonText(*j, "MessageId");
        if (std::none_of(unacked_.begin(), unacked_.end(),
                         [&](const auto& p) { return p.first == pid; }))
          unacked_.emplace_back(pid, frame);
      }
      for (Station* st : to) SendFrame(*st, frame);
      return;
    }
    size_t sp = line.find(' ');
    std::string cmd = line.substr(1, sp == std::string::npos ? std::string::npos : sp - 1);
    std::string arg = sp == std::string::npos ? "" : line.substr(sp + 1);
    auto apply = [&](auto&& change) {
      if (!target) change(defaults_);
      for (Station* st : to) change(st->b);
    };
    if (cmd == "keepalive") {
      bool on = OnOff(arg);
      apply([&](Behaviour& b) { b.keepAlive = on; });
    } else if (cmd == "keepalive-skew") {
      int32_t ms = std::stoi(arg);
      apply([&](Behaviour& b) { b.keepAliveSkew = ms; });
    } else if (cmd == "refuse") {
      bool on = OnOff(arg);
      apply([&](Behaviour& b) { b.refuse = on; });
    } else if (cmd == "login") {
      bool on = OnOff(arg);
      apply([&](Behaviour& b) { b.loginAnswer = on; });
    } else if (cmd == "split") {
      bool on = OnOff(arg);
      apply([&](Behaviour& b) { b.split = on; });
    } else if (cmd == "delay") {
      int ms = std::stoi(arg);
      apply([&](Behaviour& b) { b.delayMs = ms; });
    } else if (cmd == "trickle") {
      int ms = std::stoi(arg);
      apply([&](Behaviour& b) { b.trickleMs = ms; });
    } else if (cmd == "merge") {
      int n = std::stoi(arg);
      for (Station* st : to) st->mergeLeft = n;
    } else if (cmd == "garbage") {
      // A plausible length, a plain length beyond the blocks that follow: does not decipher.
      std::string frame = BuildFrame(FrameHeader{}, "", key_);
      frame[4] = static_cast<char>(0x70);
      for (Station* st : to) SendFrame(*st, frame);
    } else if (cmd == "huge") {
      std::string frame("\xff\xff\xff\x7f", 4);
      frame += std::string(64, '\x55');
      for (Station* st : to) SendFrame(*st, frame);
    } else if (cmd == "frame") {
      auto spec = JsonParseObject(arg);
      if (!spec) throw std::runtime_error("!frame needs a JSON object");
      std::string frame = EncodeFrameJson(*spec, key_);
      for (Station* st : to) SendFrame(*st, frame);
    } else if (cmd == "raw") {
      std::string bytes = HexToBytes(arg);
      for (Station* st : to) SendFrame(*st, bytes);
    } else if (cmd == "text-hex") {
      FrameHeader h;
      h.Msg_Id = MsgNotify;
      std::string payload;
      WriteStreamStr(payload, HexToBytes(arg));
      std::string frame = BuildFrame(h, payload, key_);
      for (Station* st : to) SendFrame(*st, frame);
    } else if (cmd == "redeliver") {
      redeliver_ = OnOff(arg);
    } else if (cmd == "close") {
      for (Station* st : to) Drop(*st, "closed by simulator");
    } else {
      throw std::runtime_error("unknown command !" + cmd);
    }
  }

  std::string key_;
  int listenFd_ = -1;
  int lastId_ = 0;
  Behaviour defaults_;
  std::map<int, std::unique_ptr<Station>> stations_;
  std::string input_;
  bool redeliver_ = false;
  // Payments sent and not acknowledged yet, in the order first sent: (MessageId, frame).
  std::vector<std::pair<std::string, std::string>> unacked_;
};

int Usage() {
  std::cerr << "usage: tavro-billing-sim [--listen ADDR] [--port P] [--no-keepalive] "
               "[--no-login-answer] [--split] [--delay MS] [--redeliver] [--refuse]\n"
               "  defaults: 127.0.0.1, port 8885 (0: any free port, printed first)\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  int port = tavro::kBillingPort;
  Behaviour b;
  bool redeliver = false;
  try {
    for (int i = 1; i < argc; ++i) {
      std::string a = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
        return argv[++i];
      };
      if (a == "--listen")
        host = value();
      else if (a == "--port")
        port = std::stoi(value());
      else if (a == "--no-keepalive")
        b.keepAlive = false;
      else if (a == "--no-login-answer")
        b.loginAnswer = false;
      else if (a == "--split")
        b.split = true;
      else if (a == "--delay")
        b.delayMs = std::stoi(value());
      else if (a == "--redeliver")
        redeliver = true;
      else if (a == "--refuse")
        b.refuse = true;
      else
        return Usage();
    }
  } catch (const std::exception& e) {
    std::cerr << "tavro-billing-sim: " << e.what() << "\n";
    return Usage();
  }
  try {
    tavro::LoadCodePage(tavro::ExeFolder());
    Simulator sim(tavro::LoadStationSettings(tavro::ExeFolder()).frameKey);
    sim.SetDefaults(b);
    sim.SetRedeliver(redeliver);
    sim.Listen(host, port);
    return sim.Run();
  } catch (const std::exception& e) {
    std::cerr << "tavro-billing-sim: " << e.what() << "\n";
    return 1;
  }
}
