#include "app/entry.hpp"

int main(int argc, char** argv) { return qv::program_main(argc, argv); }
