// Everything a channel holds right now, oldest first, without waiting.
#pragma once

#include <variant>
#include <vector>

#include "base/channel.h"

namespace qv::test {

template <class T>
std::vector<T> drain(Receiver<T>& receiver) {
  std::vector<T> values;
  for (auto m = receiver.try_recv(); std::holds_alternative<T>(m); m = receiver.try_recv())
    values.push_back(std::move(std::get<T>(m)));
  return values;
}

}  // namespace qv::test
