// The Blosc compression filter, registered with HDF5 inside the program.
#pragma once

#include <cstddef>
#include <vector>

namespace qv::store {

// Registered filter id of Blosc in HDF5.
inline constexpr unsigned kBloscFilterId = 32001;

// Registers our Blosc filter and silences HDF5's own error printing; runs once
// per process. Throws Error when HDF5 refuses the filter.
void ensure_hdf5_ready();

// The seven filter parameters for a dataset of `record_size`-byte records in
// chunks of `chunk_bytes`, at compression `level`.
std::vector<unsigned> blosc_filter_values(size_t record_size, size_t chunk_bytes, unsigned level);

}  // namespace qv::store
