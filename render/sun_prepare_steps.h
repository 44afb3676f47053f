#pragma once

// The steps of prepare_sun that live in their own files.

#include <cstdint>

#include "render/sun_tables.h"

namespace lumenfold {

// The diffraction and bow spectra from the spectral locus.
void build_spectra(const ParameterRecord& params, SunTables& tables);
// The spike colours along a spike's length, from the diffraction spectrum.
void build_diffraction_ramps(const ParameterRecord& params, SunTables& tables);
// The bow's colours across its width, from the bow spectrum and its smear.
void build_bow_ramps(const ParameterRecord& params, SunTables& tables);

// Σ max(0, h − |d|) for d = lo .. hi.
int64_t triangle_weight_sum(int64_t lo, int64_t hi, int64_t h);

} // namespace lumenfold
