/*
 * Forwards each of Quad's private library functions to its libquadmath counterpart in a single
 * call, so that code including the header never sees the C declarations below.
 */
#include "analysis/quad.h"

// libquadmath's functions, declared here: its header lies among GCC's own, where clang
// does not look.
extern "C" {
// __extension__ keeps pedantic builds from warning about __float128, which is the type behind
// Quad::Raw too, so values pass through unconverted.
__extension__ typedef __float128 qv_quad_raw;
qv_quad_raw sqrtq(qv_quad_raw);
qv_quad_raw sinq(qv_quad_raw);
qv_quad_raw cosq(qv_quad_raw);
qv_quad_raw logq(qv_quad_raw);
qv_quad_raw powq(qv_quad_raw, qv_quad_raw);
qv_quad_raw floorq(qv_quad_raw);
qv_quad_raw truncq(qv_quad_raw);
qv_quad_raw fmodq(qv_quad_raw, qv_quad_raw);
qv_quad_raw hypotq(qv_quad_raw, qv_quad_raw);
qv_quad_raw fmaq(qv_quad_raw, qv_quad_raw, qv_quad_raw);
int signbitq(qv_quad_raw);
}

namespace qv {

Quad::Raw Quad::library_sqrt(Raw x) { return sqrtq(x); }
Quad::Raw Quad::library_sin(Raw x) { return sinq(x); }
Quad::Raw Quad::library_cos(Raw x) { return cosq(x); }
Quad::Raw Quad::library_log(Raw x) { return logq(x); }
Quad::Raw Quad::library_pow(Raw x, Raw y) { return powq(x, y); }
Quad::Raw Quad::library_floor(Raw x) { return floorq(x); }
Quad::Raw Quad::library_trunc(Raw x) { return truncq(x); }
Quad::Raw Quad::library_fmod(Raw x, Raw y) { return fmodq(x, y); }
Quad::Raw Quad::library_hypot(Raw x, Raw y) { return hypotq(x, y); }
Quad::Raw Quad::library_fma(Raw x, Raw y, Raw z) { return fmaq(x, y, z); }
// The C function promises only nonzero for a set sign bit. It tells −0 from 0, which x < 0 cannot,
// so fabs(−0) gives 0.
bool Quad::library_signbit(Raw x) { return signbitq(x) != 0; }

}  // namespace qv
