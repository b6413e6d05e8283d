/* A plain Winsock client and a listener of the same process on 127.0.0.1 exchange a few bytes,
   the client connecting in each of the ways a database client may: a blocking connect with the
   options Firebird's client sets first (keep-alive, no Nagle, the loopback fast path), and a
   non-blocking connect whose end select() reports. Exit code 0 when every way worked; otherwise
   the way and the step that failed are printed. A step that never ends is reported by a watchdog,
   so a connect that hangs fails the run with its name instead of holding it up. */
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#ifndef SIO_LOOPBACK_FAST_PATH
#define SIO_LOOPBACK_FAST_PATH _WSAIOW(IOC_VENDOR, 16)
#endif

/* Far beyond what any step takes, even on a loaded machine under emulation. */
enum { kStallMs = 60000 };

static const char* volatile g_step = "start";
static const char* volatile g_way = "";
static HANDLE g_done;

static DWORD WINAPI Watchdog(LPVOID unused) {
  (void)unused;
  if (WaitForSingleObject(g_done, kStallMs) == WAIT_OBJECT_0) return 0;
  printf("%s: %s did not end in %d s\n", g_way, g_step, kStallMs / 1000);
  fflush(stdout);
  ExitProcess(3);
  return 0;
}

static int Fail(const char* what) {
  printf("%s: %s failed: WSA error %d\n", g_way, what, WSAGetLastError());
  return 0;
}

static int SendAll(SOCKET s, const char* data, int size) {
  while (size > 0) {
    const int n = send(s, data, size, 0);
    if (n <= 0) return 0;
    data += n;
    size -= n;
  }
  return 1;
}

/* Reads exactly `size` bytes and compares them with `expected`. */
static int ReceiveExactly(SOCKET s, const char* expected, int size) {
  char buffer[64];
  int got = 0;
  while (got < size) {
    const int n = recv(s, buffer + got, size - got, 0);
    if (n <= 0) return 0;
    got += n;
  }
  if (memcmp(buffer, expected, size) != 0) {
    printf("%s: received \"%.*s\", expected \"%.*s\"\n", g_way, size, buffer, size, expected);
    return 0;
  }
  return 1;
}

static int ConnectBlocking(SOCKET s, const struct sockaddr_in* to) {
  BOOL on = TRUE;
  int fastPath = 1;
  DWORD bytes = 0;
  g_step = "setsockopt(SO_KEEPALIVE)";
  if (setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, (const char*)&on, sizeof on) != 0)
    return Fail(g_step);
  g_step = "setsockopt(TCP_NODELAY)";
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&on, sizeof on) != 0)
    return Fail(g_step);
  /* Refused by systems without the fast path; a database client goes on either way. */
  g_step = "WSAIoctl(SIO_LOOPBACK_FAST_PATH)";
  WSAIoctl(s, SIO_LOOPBACK_FAST_PATH, &fastPath, sizeof fastPath, NULL, 0, &bytes, NULL, NULL);
  g_step = "connect";
  if (connect(s, (const struct sockaddr*)to, sizeof *to) != 0) return Fail(g_step);
  return 1;
}

static int ConnectNonBlocking(SOCKET s, const struct sockaddr_in* to) {
  u_long nonBlocking = 1, blocking = 0;
  fd_set writable, failed;
  struct timeval bound = {kStallMs / 1000, 0};
  int error = -1, size = sizeof error;
  g_step = "ioctlsocket(FIONBIO, 1)";
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return Fail(g_step);
  g_step = "connect";
  if (connect(s, (const struct sockaddr*)to, sizeof *to) == 0) return 1;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return Fail(g_step);
  g_step = "select for the connect's end";
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(s, &writable);
  FD_SET(s, &failed);
  if (select(0, NULL, &writable, &failed, &bound) != 1 || !FD_ISSET(s, &writable))
    return Fail(g_step);
  g_step = "getsockopt(SO_ERROR)";
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, (char*)&error, &size) != 0) return Fail(g_step);
  if (error != 0) {
    printf("%s: the connect ended with error %d\n", g_way, error);
    return 0;
  }
  g_step = "ioctlsocket(FIONBIO, 0)";
  if (ioctlsocket(s, FIONBIO, &blocking) != 0) return Fail(g_step);
  return 1;
}

static const struct {
  const char* name;
  int (*connect)(SOCKET, const struct sockaddr_in*);
} kWays[] = {
    {"blocking connect", ConnectBlocking},
    {"non-blocking connect", ConnectNonBlocking},
};

/* One way: listen, connect, accept, a request and its answer. */
static int Exchange(int way) {
  static const char request[] = "ping from the client", answer[] = "pong from the listener";
  struct sockaddr_in address;
  int size = sizeof address, ok = 0;
  SOCKET listener = INVALID_SOCKET, client = INVALID_SOCKET, accepted = INVALID_SOCKET;
  g_way = kWays[way].name;

  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  g_step = "the listener";
  listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET || bind(listener, (struct sockaddr*)&address, sizeof address) ||
      listen(listener, 1) || getsockname(listener, (struct sockaddr*)&address, &size)) {
    Fail(g_step);
    goto end;
  }
  g_step = "socket";
  client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (client == INVALID_SOCKET) {
    Fail(g_step);
    goto end;
  }
  if (!kWays[way].connect(client, &address)) goto end;
  g_step = "accept";
  accepted = accept(listener, NULL, NULL);
  if (accepted == INVALID_SOCKET) {
    Fail(g_step);
    goto end;
  }
  g_step = "the client's send";
  if (!SendAll(client, request, sizeof request)) {
    Fail(g_step);
    goto end;
  }
  g_step = "the listener's recv";
  if (!ReceiveExactly(accepted, request, sizeof request)) {
    Fail(g_step);
    goto end;
  }
  g_step = "the listener's send";
  if (!SendAll(accepted, answer, sizeof answer)) {
    Fail(g_step);
    goto end;
  }
  g_step = "the client's recv";
  if (!ReceiveExactly(client, answer, sizeof answer)) {
    Fail(g_step);
    goto end;
  }
  ok = 1;
end:
  if (accepted != INVALID_SOCKET) closesocket(accepted);
  if (client != INVALID_SOCKET) closesocket(client);
  if (listener != INVALID_SOCKET) closesocket(listener);
  return ok;
}

int main(void) {
  WSADATA data;
  HANDLE watchdog;
  int failures = 0;
  unsigned way;
  setvbuf(stdout, NULL, _IONBF, 0);
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
    printf("WSAStartup failed\n");
    return 1;
  }
  g_done = CreateEventA(NULL, TRUE, FALSE, NULL);
  watchdog = CreateThread(NULL, 0, Watchdog, NULL, 0, NULL);
  if (!g_done || !watchdog) {
    printf("no watchdog: error %lu\n", GetLastError());
    return 1;
  }
  for (way = 0; way < sizeof kWays / sizeof kWays[0]; ++way) {
    if (Exchange(way))
      printf("%s: exchanged\n", kWays[way].name);
    else
      ++failures;
  }
  SetEvent(g_done);
  WaitForSingleObject(watchdog, INFINITE);
  CloseHandle(watchdog);
  CloseHandle(g_done);
  WSACleanup();
  return failures ? 2 : 0;
}
