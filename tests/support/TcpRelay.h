// A TCP relay between a database client and the Firebird server on 127.0.0.1, for the native
// tests. It can freeze (stop forwarding, keep every socket: a server that no longer answers),
// hold the replies (forward what the client sends, keep the server's answers back: a request
// that reached the server whose answer never comes) and cut (close every connection and each new
// one at once: a server that went away), for good or for a while (a server that restarts).
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class TcpRelay {
 public:
  enum class Mode { Forward, Freeze, HoldReplies, Cut };

  // Listens on 127.0.0.1 on a port of its own and forwards to 127.0.0.1:targetPort.
  explicit TcpRelay(int targetPort) : target_(targetPort) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Address(0);
    socklen_t len = sizeof a;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("relay: cannot listen");
    port_ = ntohs(a.sin_port);
    if (pipe(wake_) != 0) throw std::runtime_error("relay: no pipe");
    thread_ = std::thread([this] { Loop(); });
  }
  ~TcpRelay() {
    stop_ = true;
    Wake();
    thread_.join();
    for (const Pair& p : pairs_) Close(p);
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  int Port() const { return port_; }
  // "127.0.0.1/PORT:file": the database name that reaches file through the relay.
  std::string DatabaseName(const std::string& file) const {
    return "127.0.0.1/" + std::to_string(port_) + ":" + file;
  }

  void Freeze() { Set(Mode::Freeze); }
  void HoldReplies() { Set(Mode::HoldReplies); }
  // Forwards again, both ways, what was held back first.
  void Resume() { Set(Mode::Forward); }
  // Forwards until the server has answered this many times (reads of its side), then freezes.
  void FreezeAfterReplies(int replies) {
    freezeAfter_ = replies;
    Set(Mode::Forward);
  }
  // Forwards until an answer has been awaited longer than `after` (what the client sent reached
  // the server, which is slow to answer), then freezes, with that answer not yet through.
  void FreezeWhenAnAnswerTakes(std::chrono::milliseconds after) {
    slowAfterMs_ = after.count();
    Set(Mode::Forward);
  }
  bool Frozen() const { return mode_ == Mode::Freeze; }
  void Cut() {
    resumeAt_ = 0;
    Set(Mode::Cut);
  }
  // Cuts, then forwards again by itself once `period` has passed.
  void CutFor(std::chrono::milliseconds period) {
    resumeAt_ = (std::chrono::steady_clock::now() + period).time_since_epoch().count();
    Set(Mode::Cut);
  }
  // How many connections it has taken so far.
  int Accepted() const { return accepted_; }

 private:
  struct Pair {
    int client, server;
    bool awaiting = false;  // the client sent something the server has not answered yet
    std::chrono::steady_clock::time_point asked{};
  };

  static sockaddr_in Address(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  static void Close(const Pair& p) {
    close(p.client);
    close(p.server);
  }
  void Wake() {
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
  }
  // Returns once the relay acts on it: nothing is forwarded after a freeze has returned.
  void Set(Mode mode) {
    mode_ = mode;
    const int generation = ++requested_;
    Wake();
    while (applied_ < generation) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Copies what one side sent to the other; false when that side has closed.
  static bool Copy(int from, int to) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = write(to, buffer + done, static_cast<size_t>(n - done));
      if (w <= 0) return false;
      done += w;
    }
    return true;
  }

  void Loop() {
    while (!stop_) {
      // The request first: the mode read after it is at least that new.
      const int generation = requested_;
      const long long resumeAt = resumeAt_;
      if (resumeAt != 0 && mode_ == Mode::Cut &&
          std::chrono::steady_clock::now().time_since_epoch().count() >= resumeAt) {
        resumeAt_ = 0;
        mode_ = Mode::Forward;
      }
      const Mode mode = mode_;
      if (mode == Mode::Cut) {
        for (const Pair& p : pairs_) Close(p);
        pairs_.clear();
      }
      std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
      if (mode == Mode::Forward || mode == Mode::HoldReplies) {
        const short fromServer = mode == Mode::Forward ? POLLIN : 0;
        for (const Pair& p : pairs_) {
          fds.push_back({p.client, POLLIN, 0});
          fds.push_back({p.server, fromServer, 0});
        }
      }
      applied_ = generation;
      const long long slowAfter = slowAfterMs_;
      const int ready = poll(fds.data(), fds.size(), slowAfter > 0 || resumeAt != 0 ? 20 : 1000);
      if (slowAfter > 0 && mode == Mode::Forward) {
        const auto now = std::chrono::steady_clock::now();
        bool slow = false;
        for (const Pair& p : pairs_)
          slow = slow || (p.awaiting && now - p.asked > std::chrono::milliseconds(slowAfter));
        if (slow) {
          slowAfterMs_ = 0;
          mode_ = Mode::Freeze;
          continue;
        }
      }
      if (ready <= 0) continue;
      if (fds[0].revents) {
        char drain[64];
        (void)!read(wake_[0], drain, sizeof drain);
        continue;
      }
      if (fds[1].revents & POLLIN) {
        const int client = accept(listener_, nullptr, nullptr);
        if (client >= 0) {
          ++accepted_;
          if (mode_ == Mode::Cut) {
            close(client);
          } else {
            const int server = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a = Address(target_);
            if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
              close(client);
              if (server >= 0) close(server);
            } else {
              pairs_.push_back({client, server});
            }
          }
        }
      }
      for (std::size_t i = 2; i + 1 < fds.size(); i += 2) {
        Pair& pair = pairs_[(i - 2) / 2];
        bool open = true;
        if (fds[i].revents) {
          open = Copy(pair.client, pair.server);
          if (open && !pair.awaiting) {
            pair.awaiting = true;
            pair.asked = std::chrono::steady_clock::now();
          }
        }
        if (open && fds[i + 1].events && fds[i + 1].revents) {
          open = Copy(pair.server, pair.client);
          pair.awaiting = false;
          if (open && freezeAfter_ > 0 && ++replies_ >= freezeAfter_) {
            mode_ = Mode::Freeze;
            break;
          }
        }
        if (!open) {
          Close(pair);
          pair = Pair{-1, -1};
        }
      }
      std::vector<Pair> live;
      for (const Pair& p : pairs_)
        if (p.client >= 0) live.push_back(p);
      pairs_.swap(live);
    }
  }

  int target_;
  int port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<Mode> mode_{Mode::Forward};
  std::atomic<int> accepted_{0};
  std::atomic<int> freezeAfter_{0};
  std::atomic<long long> slowAfterMs_{0};
  std::atomic<long long> resumeAt_{0};  // steady clock ticks; 0: no cut for a while
  int replies_ = 0;                     // the relay's thread only
  std::atomic<int> requested_{0};
  std::atomic<int> applied_{0};
  std::vector<Pair> pairs_;  // the relay's thread only
  std::thread thread_;
};

}  // namespace testsupport
