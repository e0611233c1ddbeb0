// Process entry of the program: everything happens in the start-up module.
#include "app/startup/startup.hpp"

int main(int argc, char** argv) { return qm::startup::main_entry(argc, argv); }
