// The handler that ends the program when an exception has nowhere to go.
//
// libstdc++'s default one prints the exception's type to stderr, which a GUI program does not
// have, and links the C++ name demangler and stdio formatting to do so: about 49 KB of the i686
// executable. Defining it here keeps that out; the program ends through abort() either way.
// It must be an object of the executable itself, not of a library, or the linker takes the
// library's definition first.
#include <cstdlib>

#if defined(__GLIBCXX__)
namespace __gnu_cxx {
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
#endif
