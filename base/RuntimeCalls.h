// Functions looked up by name at run time, one X-macro list per library. Each entry reads
//   X(return type, calling convention, name, "symbol", (parameter types), value when missing)
// and a list is expanded with the macros below into a table of pointers and its lookup. Where a
// library's functions may be missing, the list's last column is the harmless value a wrapper of
// the same name gives instead (win/DynCalls.h), so no caller tests a pointer before a call.
#pragma once

// The table's pointer for an entry: null until looked up, and when the library lacks it.
#define RUNTIME_CALL_POINTER(ret, conv, name, symbol, params, ...) ret(conv* name) params = nullptr;

// Looks an entry up: `find` is what the expansion's scope calls for one symbol (a void*, null
// when missing), `table` the table being filled.
#define RUNTIME_CALL_LOOKUP(ret, conv, name, symbol, params, ...) \
  table.name = reinterpret_cast<ret(conv*) params>(find(symbol));

// True while every entry of a list seen so far was found; `missing` names the first that was not.
#define RUNTIME_CALL_CHECK(ret, conv, name, symbol, params, ...) \
  if (!table.name && !missing) missing = symbol;
