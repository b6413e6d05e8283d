// Included ahead of every C++ file of the Windows builds (CMakeLists.txt).
//
// libstdc++ declares std::string and std::wstring as instantiated inside the library, so calling
// one of their out-of-line members links the library's object that holds all of them. The PE
// linker script keeps every .eh_frame (i686) and .pdata (x86_64) whole, and through them every
// function they describe, so such an object stays whole too, used or not: about 30 KB each.
// The value -1 is libstdc++'s own switch for instantiating just these two templates in the
// program (as its assertion mode does), so only the members we call are compiled in. Everything
// else stays as the library ships it.
#pragma once
#include <bits/c++config.h>
#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE -1
