// A TCP port of 127.0.0.1 that is one test's alone while it holds it, for tests that run side by
// side: a port nothing listens on, or the port of a server of the test's own.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace testsupport {

// A port picked as free and then handed to a server is open to a race: another test may pick the
// same one in between. So the port stays bound (never listening: a connection to it is refused)
// until the test lets it go for its server, and it is locked by name for the holder's whole life,
// so that no other test of this project picks it meanwhile. Socket and lock are closed on exec:
// a server the test starts must not inherit them.
class HeldPort {
 public:
  HeldPort() {
    // Below the system's range for outgoing connections: a port from that range, let go while the
    // test's server stops, could be taken meanwhile as the local end of any connection on this
    // machine, and then could not be bound again. Ports another holder has locked are passed over.
    const int first = 20000;
    const int last = EphemeralLow() - 1;
    if (last >= first) {
      const int span = last - first + 1;
      const int offset = static_cast<int>(getpid()) % span;
      for (int i = 0; i < span && port_ == 0; ++i) Take(first + (offset + i) % span);
    }
    // No such room on this system: one the system picks among the free ones.
    if (port_ == 0) Take(0);
  }
  ~HeldPort() {
    LetGo();
    if (lock_ >= 0) close(lock_);
  }
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;

  int Port() const { return port_; }  // 0 when no port could be had
  // Unbinds the port, just before a server of the test's own binds it; the name stays locked.
  void LetGo() {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
  }
  // Binds it again, once the test's own server has stopped, so that it refuses connections from
  // then on. False when another socket has it: the system gave it away while it was let go (a
  // server of the test's own that could not start, say, for that reason).
  bool Hold() {
    if (socket_ >= 0) return true;
    if (port_ == 0) return false;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // The stopped server's closed connections linger on the port (TIME_WAIT) for a minute.
    const int reuse = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port_));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return false;
    }
    socket_ = fd;
    return true;
  }

 private:
  // The lowest port the system gives outgoing connections (Linux's ip_local_port_range).
  static int EphemeralLow() {
    int low = 32768;
    if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
      if (std::fscanf(f, "%d", &low) != 1) low = 32768;
      std::fclose(f);
    }
    return low;
  }

  // Binds the port (0: one the system picks) and locks its name; on success it is this holder's.
  void Take(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<unsigned short>(port));
    socklen_t size = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
      close(fd);
      return;
    }
    const int bound = ntohs(addr.sin_port);
    const int lock = LockName(bound);
    if (lock < 0) {
      close(fd);
      return;
    }
    socket_ = fd;
    lock_ = lock;
    port_ = bound;
  }

  static int LockName(int port) {
    const std::string dir = "/tmp/updater-test-ports";
    mkdir(dir.c_str(), 01777);
    chmod(dir.c_str(), 01777);
    const std::string path = dir + "/" + std::to_string(port) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  int socket_ = -1;
  int lock_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
