// The errors that libstdc++'s containers and strings raise (a length past the limit, an index out
// of range, an empty std::function called), raised as the program's own exception.
//
// The library's own versions build std::logic_error and its kin, which link its copy-on-write
// string and the objects that hold it: about 45 KB of the i686 executable. Defined here, in an
// object of the executable itself, the linker finds these first. Should the library need one that
// is not here, its object comes back: larger, never broken.
#include <new>

#include "base/Error.h"

#if defined(__GLIBCXX__)
#include <bits/functexcept.h>

namespace std {
void __throw_bad_alloc() { throw bad_alloc(); }
void __throw_bad_array_new_length() { throw bad_array_new_length(); }
void __throw_logic_error(const char* what) { throw base::Error(what); }
void __throw_length_error(const char* what) { throw base::Error(what); }
void __throw_out_of_range(const char* what) { throw base::Error(what); }
void __throw_out_of_range_fmt(const char* format, ...) { throw base::Error(format); }
void __throw_invalid_argument(const char* what) { throw base::Error(what); }
void __throw_bad_function_call() { throw base::Error("empty function called"); }
}  // namespace std
#endif
