// Stand-in for a stale copy: waits up to 60 s and exits with 3, so an exit code of 0 means it was
// terminated. Arguments:
//   READY_EVENT      sets that named event once running, then sleeps
//   --end-self       ends every process named like this executable (itself included); exit 7 if
//                    it is still alive afterwards
//   --spare-self     the same, sparing itself: exit 7 when it was spared and was not listed among
//                    the matches, 8 when it was listed
#include <windows.h>

#include <cstring>
#include <string>

#include "proc/ExeNameMatch.h"
#include "proc/TerminateProcesses.h"
#include "win/Handle.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--end-self") == 0) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    proc::TerminateProcessesByExeName(proc::FileNamePart(std::string(self, length)));
    return 7;
  }
  if (argc > 1 && std::strcmp(argv[1], "--spare-self") == 0) {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    for (const proc::EndedProcess& p :
         proc::TerminateProcessesByExeName(proc::FileNamePart(std::string(self, length)),
                                           proc::ListingMethod::ByPlatform, proc::Caller::Spared))
      if (p.id == GetCurrentProcessId()) return 8;
    return 7;
  }
  if (argc > 1) {
    const win::Handle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]));
    if (ready) SetEvent(ready.Get());
  }
  Sleep(60000);
  return 3;
}
