// The `ostrel` executable.
#include "ostrel_main.h"

int main(int argc, char** argv) { return ostrel_main(argc, argv); }
