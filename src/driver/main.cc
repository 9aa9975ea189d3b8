/*
 * Runs one batch, then ends the process with its status.
 */
#include "driver/run_batch.h"
#include "streams/scratch_stream.h"

int main(int argc, char** argv) {
    txtsieve::end_process(txtsieve::run_batch(argc > 0 && argv[0] ? argv[0] : "txtsieve"));
}
