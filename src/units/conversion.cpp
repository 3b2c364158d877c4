#include "units/conversion.hpp"

#include "core/error.hpp"

namespace qv {

void convert_output_units(const std::string& conversion, DataMap&, Metadata&, StatusSink*) {
    if (conversion == "IP_TO_SI" || conversion == "SI_TO_IP")
        throw Error("Unit conversion is not available in this build");
}

}  // namespace qv
