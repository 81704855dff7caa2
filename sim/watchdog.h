// The watch on a loader that stops touching the machine (a console list without a keyboard, a
// Forth loop): Ctrl-] still ends a run at the terminal, and a scripted run still ends.
#pragma once

namespace sim {

// Starts the watch for a run of the program (unit tests have none).
void watchdog_start();

// Whether the loader is inside a door now: a harness that breaks into a run must wait until it
// is not, so that it never leaves the machine half changed.
bool inside_door();

// Marks a visit of the loader to the machine (a firmware call, a port access) for its length.
struct door_visit {
    door_visit();
    ~door_visit();
    door_visit(const door_visit &) = delete;
    door_visit &operator=(const door_visit &) = delete;
};

} // namespace sim
