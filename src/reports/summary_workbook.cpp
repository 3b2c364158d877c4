#include "reports/summary_workbook.hpp"

#include "core/error.hpp"

namespace qv {

Outcome create_excel_summary(Settings&, StatusSink*) {
    throw Error("The summary workbook is not available in this build");
}

}  // namespace qv
