// Times TerminateProcessesByExeName with no match while many sleepers run.
// usage: proc_bench [PROCESSES=300] [CALLS=10]
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "proc/TerminateProcesses.h"
#include "tests/proc/ProcessPlayground.h"

namespace {

void Time(const char* label, const std::string& name, proc::ListingMethod method, int calls) {
  std::vector<double> ms;
  bool found = false;
  for (int i = 0; i < calls; ++i) {
    const auto start = std::chrono::steady_clock::now();
    found = !proc::TerminateProcessesByExeName(name, method).empty() || found;
    const auto stop = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  double sum = 0, low = ms[0], high = ms[0];
  for (double m : ms) {
    sum += m;
    low = m < low ? m : low;
    high = m > high ? m : high;
  }
  std::printf("%-34s mean %8.2f ms  min %8.2f  max %8.2f%s\n", label, sum / calls, low, high,
              found ? "  (a match was found!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const int processes = argc > 1 ? std::atoi(argv[1]) : 300;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 10;
  try {
    // Declared inside the try block, so the sleepers are ended before an error is printed.
    proctest::Playground playground;
    const std::size_t placed = playground.Place(L"", L"pxBench.exe");
    // Start returns when the sleeper's main() runs, which keeps start-up out of the timings. A
    // sleeper exits after 60 s, so all measurements must fit into that time to see the full load.
    for (int i = 0; i < processes; ++i) playground.Start(placed);
    const unsigned long running = static_cast<unsigned long>(proc::ListProcessIds().size());
    std::printf("%d sleepers started, %lu processes listed, %d calls each\n", processes, running,
                calls);
    const std::string fileName = "pxNoSuchProgram.tmp";
    const std::string fullPath = "C:\\no\\such\\pxNoSuchProgram.tmp";
    Time("process status, file name", fileName, proc::ListingMethod::ProcessStatus, calls);
    Time("process status, full path", fullPath, proc::ListingMethod::ProcessStatus, calls);
    Time("snapshot, file name", fileName, proc::ListingMethod::Snapshot, calls);
    Time("snapshot, full path", fullPath, proc::ListingMethod::Snapshot, calls);
    Time("by platform, file name", fileName, proc::ListingMethod::ByPlatform, calls);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
