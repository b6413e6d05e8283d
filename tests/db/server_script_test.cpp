// scripts/firebird-server takes for the tests' server only the one it started itself: a listener
// of anyone else on the port (another program, or a server another state directory started) is
// refused with a clear word, instead of having the tests run against it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FirebirdTest.h"
#include "tests/support/Command.h"

namespace {

using Ran = testsupport::CommandResult;  // the script's output takes its errors too

// The script with the given port and state directory.
Ran Script(int port, const std::string& state, const std::string& command) {
  const std::string line = "FIREBIRD_TEST_ENGINE=3.0 FIREBIRD_TEST_PORT=" + std::to_string(port) +
                           " FIREBIRD_TEST_STATE=" + state + " " + dbtest::FirebirdServerScript() +
                           " " + command + " 2>&1";
  return testsupport::RunCommand(line);
}

// What the script says when it will not take the listener on the port for its server.
std::string Refusal(int port, const std::string& state) {
  return "127.0.0.1:" + std::to_string(port) +
         " is taken by a listener that is not the Firebird 3.0 server this script started for " +
         state;
}

// A socket listening on a port of 127.0.0.1 the system picks; closed when destroyed.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
        listen(fd_, 4) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  int Port() const { return port_; }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(ServerScript, RefusesAListenerItDidNotStart) {
  Listener other;
  ASSERT_GT(other.Port(), 0);
  dbtest::TempDir state;

  const Ran started = Script(other.Port(), state.Path() + "server", "start");
  EXPECT_NE(started.status, 0) << started.out;
  EXPECT_NE(started.out.find(Refusal(other.Port(), state.Path() + "server")), std::string::npos)
      << started.out;
  // Whose it is: this process.
  EXPECT_NE(started.out.find("pid " + std::to_string(getpid()) + ":"), std::string::npos)
      << started.out;
  EXPECT_TRUE(dbtest::ServerAnswers(other.Port())) << "the other listener was disturbed";
}

// Its own server is taken again; one started by the script for another state directory is not
// its own.
TEST(ServerScript, TakesItsOwnServerOnlyFromItsOwnStateDirectory) {
  int port = 0;
  {
    Listener free;
    port = free.Port();
  }
  ASSERT_GT(port, 0);
  dbtest::TempDir state;
  const std::string mine = state.Path() + "mine", another = state.Path() + "another";
  const Ran started = Script(port, mine, "start");
  ASSERT_EQ(started.status, 0) << started.out;
  struct Stop {
    int port;
    std::string state;
    ~Stop() { Script(port, state, "stop"); }
  } stop{port, mine};

  const Ran again = Script(port, mine, "start");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("already answering on 127.0.0.1:" + std::to_string(port)),
            std::string::npos)
      << again.out;

  const Ran other = Script(port, another, "start");
  EXPECT_NE(other.status, 0) << other.out;
  EXPECT_NE(other.out.find(Refusal(port, another)), std::string::npos) << other.out;
  EXPECT_EQ(Script(port, another, "stop").status, 0);
  EXPECT_TRUE(dbtest::ServerAnswers(port)) << "a start or stop for another state ended this server";
}

}  // namespace
