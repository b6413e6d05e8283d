/*
 * Preloaded into the 64-bit wineserver where 32-bit Windows programs run under qemu-user.
 *
 * The server reads and writes a client's memory at the client's own addresses: through
 * /proc/PID/mem (pread, pwrite) and ptrace (PEEK, POKE). A 32-bit client under qemu-user is a
 * qemu process that keeps guest address 0 at its guest base, so for such a process those
 * addresses are moved by the guest base; for every other process nothing changes.
 *
 * The guest base is where qemu reserves the 32-bit address space: the lowest address a process
 * may map (vm.mmap_min_addr), rounded up to a page and never 0. UPDATER_QEMU_GUEST_BASE (hex)
 * overrides it.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <unistd.h>

static unsigned long guest_base(void) {
  static unsigned long base;
  if (base) return base;
  const char* given = getenv("UPDATER_QEMU_GUEST_BASE");
  if (given && *given) {
    base = strtoul(given, NULL, 16);
    if (base) return base;
  }
  unsigned long min_addr = 0;
  FILE* f = fopen("/proc/sys/vm/mmap_min_addr", "r");
  if (f) {
    if (fscanf(f, "%lu", &min_addr) != 1) min_addr = 0;
    fclose(f);
  }
  const unsigned long page = (unsigned long)sysconf(_SC_PAGESIZE);
  base = (min_addr + page - 1) / page * page;
  if (base == 0) base = page;
  return base;
}

/* Whether the process (or thread) runs under qemu-user: its executable is qemu-*-static. */
static int under_qemu(pid_t pid) {
  char link[64], exe[4096];
  snprintf(link, sizeof link, "/proc/%d/exe", (int)pid);
  const int saved = errno;
  const ssize_t n = readlink(link, exe, sizeof exe - 1);
  errno = saved;
  if (n <= 0) return 0;
  exe[n] = 0;
  const char* name = strrchr(exe, '/');
  name = name ? name + 1 : exe;
  const size_t len = strlen(name);
  return strncmp(name, "qemu-", 5) == 0 && len > 12 && strcmp(name + len - 7, "-static") == 0;
}

/* The process whose memory an open descriptor reads (/proc/PID/mem), else 0. */
static pid_t mem_file_owner(int fd) {
  char link[64], target[128];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const int saved = errno;
  const ssize_t n = readlink(link, target, sizeof target - 1);
  errno = saved;
  if (n <= 0) return 0;
  target[n] = 0;
  int pid = 0, end = 0;
  if (sscanf(target, "/proc/%d/mem%n", &pid, &end) == 1 && target[end] == 0) return pid;
  return 0;
}

static off_t moved(int fd, off_t offset) {
  const pid_t pid = mem_file_owner(fd);
  return pid && under_qemu(pid) ? offset + (off_t)guest_base() : offset;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
  static __typeof__(&pread) next;
  if (!next) next = NEXT(pread);
  return next(fd, buf, count, moved(fd, offset));
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
  static __typeof__(&pread64) next;
  if (!next) next = NEXT(pread64);
  return next(fd, buf, count, moved(fd, offset));
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  static __typeof__(&pwrite) next;
  if (!next) next = NEXT(pwrite);
  return next(fd, buf, count, moved(fd, offset));
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  static __typeof__(&pwrite64) next;
  if (!next) next = NEXT(pwrite64);
  return next(fd, buf, count, moved(fd, offset));
}

long ptrace(enum __ptrace_request request, ...) {
  static long (*next)(enum __ptrace_request, ...);
  if (!next) next = (long (*)(enum __ptrace_request, ...))dlsym(RTLD_NEXT, "ptrace");
  va_list args;
  va_start(args, request);
  const pid_t pid = va_arg(args, pid_t);
  char* addr = va_arg(args, char*);
  void* data = va_arg(args, void*);
  va_end(args);
  switch (request) {
    case PTRACE_PEEKTEXT:
    case PTRACE_PEEKDATA:
    case PTRACE_POKETEXT:
    case PTRACE_POKEDATA:
      if (under_qemu(pid)) addr += guest_base();
      break;
    default:
      break;
  }
  return next(request, pid, addr, data);
}
