/*
 * Implements the Quad math functions by unwrapping each argument with raw(), calling the
 * libquadmath function and wrapping a quad result with Quad::of. The program must therefore link
 * against libquadmath.
 */
#include "simulation/quad.h"

// libquadmath's functions, declared here: its header lies among GCC's own, where clang
// does not look.
extern "C" {
// __extension__ keeps pedantic builds from warning about the non-standard __float128 type.
__extension__ typedef __float128 qv_quad_raw;
// C linkage leaves the parameter types out of the symbol, so a wrong signature here would still
// link; each must match the library exactly.
qv_quad_raw sqrtq(qv_quad_raw);
qv_quad_raw sinq(qv_quad_raw);
qv_quad_raw cosq(qv_quad_raw);
qv_quad_raw logq(qv_quad_raw);
qv_quad_raw expq(qv_quad_raw);
qv_quad_raw powq(qv_quad_raw, qv_quad_raw);
qv_quad_raw floorq(qv_quad_raw);
qv_quad_raw ceilq(qv_quad_raw);
qv_quad_raw truncq(qv_quad_raw);
qv_quad_raw fmodq(qv_quad_raw, qv_quad_raw);
qv_quad_raw hypotq(qv_quad_raw, qv_quad_raw);
qv_quad_raw atan2q(qv_quad_raw, qv_quad_raw);
int signbitq(qv_quad_raw);
}

namespace qv {

Quad sqrt(Quad x) { return Quad::of(sqrtq(x.raw())); }
Quad sin(Quad x) { return Quad::of(sinq(x.raw())); }
Quad cos(Quad x) { return Quad::of(cosq(x.raw())); }
Quad log(Quad x) { return Quad::of(logq(x.raw())); }
Quad exp(Quad x) { return Quad::of(expq(x.raw())); }
Quad pow(Quad x, Quad y) { return Quad::of(powq(x.raw(), y.raw())); }
Quad floor(Quad x) { return Quad::of(floorq(x.raw())); }
Quad ceil(Quad x) { return Quad::of(ceilq(x.raw())); }
Quad trunc(Quad x) { return Quad::of(truncq(x.raw())); }
Quad fmod(Quad x, Quad y) { return Quad::of(fmodq(x.raw(), y.raw())); }
Quad hypot(Quad x, Quad y) { return Quad::of(hypotq(x.raw(), y.raw())); }
Quad atan2(Quad y, Quad x) { return Quad::of(atan2q(y.raw(), x.raw())); }
// The library returns an int that is nonzero for a set sign bit, which includes negative zero.
bool signbit(Quad x) { return signbitq(x.raw()) != 0; }

}  // namespace qv
