// A call that must fail with an exception of a given type: the test fails, saying what happened
// instead, when it returns; `check` looks at the exception when it comes. Another type escapes
// to the test as usual.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace testsupport {

template <class Exception, class Call, class Check>
void ExpectThrown(Call&& call, const std::string& insteadItReturned, Check&& check) {
  try {
    std::forward<Call>(call)();
  } catch (const Exception& e) {
    std::forward<Check>(check)(e);
    return;
  }
  ADD_FAILURE() << insteadItReturned;
}

}  // namespace testsupport
