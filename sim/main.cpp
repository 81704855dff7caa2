// The hosted loader: the simulated PC starts, then the loader runs on it as on a real one.
#include "sim/sim.h"

int main(int argc, char **argv) {
    int status = sim::start_from_command_line(argc, argv);
    if (status >= 0)
        return status;
    ldr::main_sequence(sim::handover_block());
}
