// Program entry: command-line parsing and dispatch.
#pragma once

namespace qv {

int program_main(int argc, char** argv);

}  // namespace qv
