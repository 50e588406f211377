// The visitor of std::visit made of several lambdas, one per alternative.
#pragma once

namespace qv {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace qv
