#include "app/entry.hpp"

namespace qv {

int program_main(int, char**) { return 0; }

}  // namespace qv
