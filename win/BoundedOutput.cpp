/*
 * Hands each write to a worker thread and waits only for what remains of one bound counted from
 * construction; the first late write ends all later ones.
 */
#include "win/BoundedOutput.h"

#include "base/Ticks.h"

namespace win {

BoundedOutput::BoundedOutput(HANDLE out, DWORD boundMs)
    : out_(out), start_(::GetTickCount()), boundMs_(boundMs) {}

bool BoundedOutput::Write(const std::string& bytes) {
  if (out_ == nullptr || out_ == INVALID_HANDLE_VALUE) return true;
  if (givenUp_) return false;
  // Copied, because a late write may outlive this call.
  const HANDLE out = out_;
  const Worker::Ended ended = writer_.Call(
      [out, bytes](const Worker::Post&) {
        DWORD written = 0;
        ::WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
      },
      base::MillisecondsLeft(start_, boundMs_, ::GetTickCount()));
  givenUp_ = ended != Worker::Ended::InTime;
  return !givenUp_;
}

}  // namespace win
