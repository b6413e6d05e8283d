// The system's own words for an error code (base/System.h holds the one place a Win32 error
// becomes text), under the names the Win32 side uses.
#pragma once
#include <windows.h>

#include "base/System.h"

namespace win {

using SystemError = base::sys::SystemError;

inline SystemError DescribeError(DWORD code) { return base::sys::DescribeError(code); }

// The calling thread's last error, read as its first act: call it on the line after the call
// that failed, before anything else can set it.
inline SystemError LastError() { return base::sys::LastError(); }

}  // namespace win
