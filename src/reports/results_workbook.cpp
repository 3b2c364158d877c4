#include "reports/results_workbook.hpp"

#include "core/error.hpp"

namespace qv {

void create_excel(Settings&, const DataMap&, const Metadata&, StatusSink*) {
    throw Error("The results workbook is not available in this build");
}

}  // namespace qv
