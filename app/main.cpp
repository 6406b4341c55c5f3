// The `ostrel` executable.
#include <malloc.h>

#include <ostrel/pal/scheduling.h>

#include "ostrel_main.h"

int main(int argc, char** argv) {
    // Before any thread or child starts, so that all of them inherit it: on a
    // busy machine the way from a click or a drawn frame to the screen crosses
    // several of our threads and processes, and each would otherwise wait out
    // the running programs' longer slices.
    (void)ostrel::pal::request_short_time_slices();
    // Page frames are large buffers, made and freed all the time. A fixed
    // threshold keeps each one in a mapping of its own that goes back to the
    // system when it is freed; the C library's sliding threshold would move
    // them into the heap after the first free, and the heap keeps what pages
    // that went used to hold.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    return ostrel_main(argc, argv);
}
