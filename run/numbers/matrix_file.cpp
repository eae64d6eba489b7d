/*
 * Reads a user's mixing matrix as 18 numbers and stores it as three rows of six whole numbers, in
 * units of 1/65536.
 */
#include "matrix_file.h"

#include "status.h"

#include "number_file.h"

pm_status read_matrix_file(pm_context* ctx, const char* path, mix_coefficients* read) {
  constexpr number_list_shape matrix_shape = {18, mix_coefficient_limit / 65536.0, "-16..16",
                                              "a matrix is 18 (3 rows of 6)",
                                              "a matrix is 3 rows of 6"};
  double values[18];
  RETURN_IF_FAILED(read_number_file(ctx, path, "matrix file", matrix_shape, values));
  mix_coefficients& coefficients = *read;
  coefficients = mix_coefficients{};
  for (int k = 0; k < 18; ++k) {
    // To the nearest 1/65536, halves away from zero.
    const double units = values[k] * 65536.0;
    // The cast drops the fraction, so the half is added away from zero: -0.5 gives -32768.5,
    // stored as -32768.
    coefficients[k / 6][k % 6] = static_cast<int32_t>(units >= 0 ? units + 0.5 : units - 0.5);
  }
  return pm_ok;
}
