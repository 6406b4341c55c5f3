// The `ostrel` executable.
#include "ostrel_main.h"

int main() { return ostrel_main(); }
