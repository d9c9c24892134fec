// BigFloat's raw MPFR number, for the deep engine and the few files that call MPFR themselves.
#pragma once
#include <mpfr.h>

#include "view/big_float.h"

inline auto BigFloat::get() const { return reinterpret_cast<mpfr_srcptr>(storage_); }
inline auto BigFloat::get() { return reinterpret_cast<mpfr_ptr>(storage_); }
