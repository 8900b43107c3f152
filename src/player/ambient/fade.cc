/*
 * Computes the fade's cubic ease-out, quick at first and slow towards full brightness.
 */
#include "player/ambient/fade.h"

#include "base/text.h"

namespace vorla::ambient {

double fade_dim(int step) {
  double x = step / -double(kFadeSteps) + 1.0;
  return (1.0 - x * x * x) * 0.7 + 0.3;
}

std::string dim_text(double dim) { return fixed_f64(dim, 3); }

}  // namespace vorla::ambient
