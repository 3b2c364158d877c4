#include "diagram/create_visio.hpp"

#include "core/error.hpp"

namespace qv {

void create_visio(Settings&, const DataMap&, const Metadata&, StatusSink*) {
    throw Error("The diagram writer is not available in this build");
}

}  // namespace qv
