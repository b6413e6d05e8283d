// A file system of a few pages that fills up, for what a full disk does to the program: a tmpfs
// of its own, mounted by the test (the tests run as root). Where nothing can be mounted (no
// rights to mount), Why() says so, for the test to skip with it. Linux only.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

class SmallFileSystem {
 public:
  // A tmpfs of `bytes` (whole pages) mounted at a new directory under /tmp.
  explicit SmallFileSystem(std::size_t bytes) {
    char pattern[] = "/tmp/small-fs-XXXXXX";
    if (!mkdtemp(pattern)) {
      why_ = std::string("no directory to mount on: ") + std::strerror(errno);
      return;
    }
    dir_ = pattern;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      why_ = "cannot mount a small tmpfs at " + dir_ + " (" + std::strerror(errno) +
             "): the full-disk cases need a user that may mount (root)";
      rmdir(dir_.c_str());
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  // The mount point, with a trailing '/'.
  std::string Path() const { return dir_ + "/"; }

  // Takes every free byte with a file of its own, so the next write that needs room fails.
  // A file already there keeps the room left in its last page.
  void Fill() {
    const int fd = open((Path() + ".filler").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0) return;
    const std::string chunk(4096, 'f');
    for (std::size_t size = chunk.size(); size > 0; size /= 2)
      while (write(fd, chunk.data(), size) == static_cast<ssize_t>(size)) {
      }
    close(fd);
  }
  // Gives that room back.
  void Free() { unlink((Path() + ".filler").c_str()); }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace testsupport
