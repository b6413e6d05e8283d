// The std::string members that libstdc++'s own exception and random-device code calls.
//
// With the strings instantiated in the program (cmake/mingw-string-templates.h) these would be
// the only reason to link the library's object that holds every std::string member. Defined
// here, in an object of the executable itself, the linker finds them before it searches the
// library. Should the library need another one, that object comes back: larger, never broken.
#include <string>

#if defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI
template std::string::pointer std::string::_M_create(size_type&, size_type);
template void std::string::_M_assign(const std::string&);
template int std::string::compare(const char*) const;
#endif
