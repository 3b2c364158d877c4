#include "app/entry.hpp"

// No desktop windows in this build yet: every run goes the headless way.
int main(int argc, char** argv) { return qv::program_main(argc, argv, qv::WindowFunctions{}); }
