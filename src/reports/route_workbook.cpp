#include "reports/route_workbook.hpp"

#include "core/error.hpp"

namespace qv {

Outcome create_route_excel(Settings&, const DataMap&, const Metadata&, StatusSink*) {
    throw Error("Route workbooks are not available in this build");
}

}  // namespace qv
