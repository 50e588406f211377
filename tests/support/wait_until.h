// Waiting for work that answers from other threads: a loaded machine stretches it, so
// the wait is bounded by a generous time, never by a count of frames or polls.
#pragma once

#include <chrono>

namespace qv::test {

inline constexpr std::chrono::seconds k_answer_limit{120};

// Calls `step` (a frame, a short sleep) until `done` holds after one, for at most
// `limit`; false when it never held.
template <class Step, class Done>
bool step_until(Step&& step, Done&& done, std::chrono::steady_clock::duration limit = k_answer_limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    step();
    if (done()) return true;
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace qv::test
