// The pool list and each pool's status with its vdev tree, as `lsdev` shows them.
#include "sys/boot/zfs/pool_status.h"

#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "sys/boot/zfs/spa.h"

namespace ldr {

namespace {

// Walks the global pool list and sends its text to the pager line by line. The short listing gives
// one line per pool; the verbose one works out a pool state from the top-level vdevs, then
// descends the tree through the children and sibling links. A nonzero result from the pager is
// handed up through every level, so output ends at once when the user quits. The lists are only
// read here.
constexpr std::size_t LINE_SIZE = 80;
constexpr std::size_t NAME_SIZE = 512;

// Indexed by the vdev_state value, so the order must follow the enum: entry 7, VDEV_STATE_HEALTHY,
// shows as ONLINE.
constexpr const char *STATE_NAMES[] = {"UNKNOWN",   "CLOSED",  "OFFLINE",  "REMOVED",
                                       "CANT_OPEN", "FAULTED", "DEGRADED", "ONLINE"};

const char *state_name(vdev_state state) {
    return state >= 0 && state <= VDEV_STATE_HEALTHY ? STATE_NAMES[state] : "UNKNOWN";
}

// One line of the tree: the name indented two blanks per depth, then the state. 1 when the
// user quit the pager.
int status_line(int depth, const char *name, const char *state) {
    char indented[NAME_SIZE];
    std::size_t blanks = static_cast<std::size_t>(depth) * 2;
    // Keeps one byte for the terminator: depth 300 would ask for 600 blanks, is cut to 511, and
    // the name then comes out empty.
    if (blanks > NAME_SIZE - 1)
        blanks = NAME_SIZE - 1;
    memset(indented, ' ', blanks);
    strlcpy(indented + blanks, name, NAME_SIZE - blanks);
    char line[LINE_SIZE];
    snprintf(line, sizeof(line), "        %s %s\n", indented, state);
    return pager_output(line);
}

int vdev_status(const zfs_vdev *vdev, int depth) {
    if (status_line(depth, vdev->name, state_name(vdev->state)) != 0)
        return 1;
    for (const zfs_vdev *child = vdev->children; child != nullptr; child = child->sibling) {
        if (vdev_status(child, depth + 1) != 0)
            return 1;
    }
    return 0;
}

// Derived at print time from the top-level vdevs alone. One healthy and one offline vdev give
// DEGRADED; with none healthy or degraded, or no vdevs at all, the result is CLOSED.
vdev_state pool_state(const zfs_pool *pool) {
    int healthy = 0;
    int degraded = 0;
    int other = 0;
    for (const zfs_vdev *vdev = pool->top_vdevs; vdev != nullptr; vdev = vdev->sibling) {
        if (vdev->state == VDEV_STATE_HEALTHY)
            healthy++;
        else if (vdev->state == VDEV_STATE_DEGRADED)
            degraded++;
        else
            other++;
    }
    if (healthy > 0 && degraded == 0 && other == 0)
        return VDEV_STATE_HEALTHY;
    if (healthy > 0 || degraded > 0)
        return VDEV_STATE_DEGRADED;
    return VDEV_STATE_CLOSED;
}

int pool_status(const zfs_pool *pool) {
    char line[LINE_SIZE];
    snprintf(line, sizeof(line), "  pool: %s\n", pool->name);
    if (pager_output(line) != 0 || pager_output("config:\n") != 0 || pager_output("\n") != 0)
        return 1;
    if (status_line(0, "NAME", "STATE") != 0 ||
        status_line(0, pool->name, state_name(pool_state(pool))) != 0)
        return 1;
    for (const zfs_vdev *vdev = pool->top_vdevs; vdev != nullptr; vdev = vdev->sibling) {
        if (vdev_status(vdev, 1) != 0)
            return 1;
    }
    return 0;
}

} // namespace

void pool_status_print(int verbose) {
    char line[LINE_SIZE];
    int unit = 0;
    // The unit advances with the list position in both modes, matching the numbering pool_of_unit
    // uses.
    for (const zfs_pool *pool = zfs_pools; pool != nullptr; pool = pool->link, unit++) {
        if (!verbose) {
            snprintf(line, sizeof(line), "    zfs%d:   %s\n", unit, pool->name);
            if (pager_output(line) != 0)
                return;
            continue;
        }
        if ((unit > 0 && pager_output("\n") != 0) || pool_status(pool) != 0)
            return;
    }
}

} // namespace ldr
