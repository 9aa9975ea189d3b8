#include "driver/run_batch.h"
#include "driver/signal_cleanup.h"

int main(int argc, char** argv) {
    txtsieve::install_signal_cleanup();
    // No argument at all: the old console, byte for byte.
    return txtsieve::run_batch(argc > 0 && argv[0] ? argv[0] : "txtsieve");
}
