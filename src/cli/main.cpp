#include "cli/process.h"

int main(int argc, char** argv) { return pixport::run_process(argc, argv); }
