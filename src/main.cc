#include "command_line/run_command_line.h"
#include "old_console/run_batch.h"
#include "process/signal_cleanup.h"

int main(int argc, char** argv) {
    txtsieve::install_signal_cleanup();
    // No argument at all: the old console, byte for byte.
    if (argc <= 1) return txtsieve::run_batch(argc > 0 && argv[0] ? argv[0] : "txtsieve");
    return txtsieve::run_command_line(argc, argv);
}
