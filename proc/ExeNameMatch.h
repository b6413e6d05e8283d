// How a process's executable path is compared with the name of the processes to end.
#pragma once
#include <string>

namespace proc {

// File-name mode when the name's part after its last "\" or ":" is the whole name.
bool IsFileNameMode(const std::string& name);
// The part after the last "\" or ":", wherever that ":" stands (a "/" is part of the name).
std::string FileNamePart(const std::string& path);
// Whether a process whose executable is at exePath matches name (in the mode the name selects).
bool ExeMatches(const std::string& name, const std::string& exePath);

}  // namespace proc
