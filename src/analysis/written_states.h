// Float states that the step writes beyond integrating them, yet keeps a part of: a
// blend s − b·s, a write that changes nothing measurable, a decay the block code applies
// once a step. The step carries such a state as s⁺ = W·s' + D·v: s' its value as the
// integration leaves it, v the values the step began with (BasicLinearModel::rewritten).
//
// The linearised model holds the write as a rate spread over the step, so that its
// figures are continuous in the code: a write of W = 1 − 1e-6 moves them by about 1e-6
// of themselves, and none moves them at all. The poles follow the write as the step
// carries it: they are ln(μ)/T of the eigenvalues μ of Ψ = W ∘ e^(J₀T), the model's own
// flow over a step (J₀ the Jacobian without the write) followed by the write, each on
// the branch of the pole of the model it stands for. A simulation whose solver follows
// the flow (RK4) then runs the loop with these poles as closely as it runs the same loop
// without the write with the model's.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "analysis/linearisation.h"
#include "analysis/poles.h"
#include "base/result.h"

namespace qv {

// ln(W) and φ(W) = (W − I)⁻¹·ln(W) (I where W = I) of the small real matrix W, from its
// eigenvalues and eigenvectors; false where an eigenvalue lies on or left of the
// imaginary axis, or the eigenvectors are too near dependent to carry them.
template <class S>
bool write_rates(const BasicWideMatrix<S>& w, BasicWideMatrix<S>& log_w, BasicWideMatrix<S>& phi);

// The poles of a model with `rewritten` states, as the step carries their write: those
// of `model` (the poles of the model's own Jacobian, with the write as a rate) moved to
// ln(μ)/T of Ψ's eigenvalues, each μ paired with e^(λT) of the pole λ it stands for,
// with its bound; a pole whose μ decays within a step beyond what Ψ resolves keeps the
// model's. Fails where the flow over a step is beyond long double (a stiff loop) or Ψ's
// eigenvalues are not held: the model's poles stand then.
Result<std::vector<Pole>> written_state_poles(const LinearModel& m, std::span<const Pole> model, double step);

}  // namespace qv
