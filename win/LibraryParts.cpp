// The pieces of libstdc++ that the executable defines itself. They must be objects of the
// executable, not of a library: the linker takes what it already has before it searches
// libstdc++, and would take the library's own first were these in a library.
// Size: see docs/building.md, "Executable size".
#include <cstdlib>
#include <new>
#include <string>

#include "base/Error.h"

#if defined(__GLIBCXX__)
#include <bits/functexcept.h>

// Ends the program when an exception has nowhere to go: abort(), as the library's own handler
// does, without its report to a stderr that a GUI program lacks.
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx

// The errors that the library's containers and strings raise (a length past the limit, an index
// out of range, an empty std::function called), raised as the program's own exception.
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

// The std::string members that the library's own exception and random-device code calls.
// Should it need another one, the library's object that holds them all comes back: larger,
// never broken.
#if _GLIBCXX_USE_CXX11_ABI
template std::string::pointer std::string::_M_create(size_type&, size_type);
template void std::string::_M_assign(const std::string&);
template int std::string::compare(const char*) const;
#endif
#endif
