// Vdev records from the "vdev_tree" configuration of a label.
#include "sys/boot/zfs/vdev_config.h"

#include "lib/libstand/stand.h"
#include "sys/boot/zfs/vdev_read.h"

namespace ldr {

namespace {

// Real trees are at most four deep (top, mirror or RAID-Z, replacing, disk); a deeper one is a
// hostile label, and each level costs stack.
constexpr int VDEV_DEPTH_MAX = 8;

constexpr const char *UNSUPPORTED_VDEV =
    "ZFS: can only boot from disk, mirror, raidz1, raidz2 and raidz3 vdevs\n";

// A missing entry reads as 0, the same as a flag that is not set. The ashift and nparity values
// are fetched this way too.
std::uint64_t flag(const nvlist &config, const char *name) {
    std::uint64_t value = 0;
    return nvlist_find_u64(config, name, &value) == 0 ? value : 0;
}

// The first flag set wins, so a vdev marked both offline and degraded counts as offline. With no
// flag set it is healthy.
vdev_state state_of_flags(const nvlist &config) {
    if (flag(config, "offline") != 0)
        return VDEV_STATE_OFFLINE;
    if (flag(config, "removed") != 0)
        return VDEV_STATE_REMOVED;
    if (flag(config, "faulted") != 0)
        return VDEV_STATE_FAULTED;
    if (flag(config, "degraded") != 0)
        return VDEV_STATE_DEGRADED;
    if (flag(config, "not_present") != 0)
        return VDEV_STATE_CANT_OPEN;
    return VDEV_STATE_HEALTHY;
}

// The text is delimited by its length, so the copy adds the terminator that the printing code
// relies on.
char *copy_text(const std::uint8_t *text, std::size_t length) {
    char *copy = static_cast<char *>(malloc(length + 1));
    if (copy != nullptr) {
        memcpy(copy, text, length);
        copy[length] = '\0';
    }
    return copy;
}

// The name a new record shows: the path without "/dev/", else the type (RAID-Z with its
// parity). Null after the message for a RAID-Z parity the loader cannot read.
int vdev_name(const nvlist &config, const nv_string &type, std::uint32_t nparity, char **name) {
    nv_string path;
    if (nvlist_find_string(config, "path", &path) == 0) {
        if (path.length >= 5 && memcmp(path.text, "/dev/", 5) == 0) {
            path.text += 5;
            path.length -= 5;
        }
        *name = copy_text(path.text, path.length);
    } else if (nv_string_is(type, "raidz")) {
        // The parity is used as an index just below, with 1 giving "raidz1". A configuration
        // without the entry arrives here as 0 and is refused.
        if (nparity < 1 || nparity > 3) {
            printf("%s", UNSUPPORTED_VDEV);
            return ERR_IO;
        }
        const char *names[] = {"raidz1", "raidz2", "raidz3"};
        *name = strdup(names[nparity - 1]);
    } else {
        *name = copy_text(type.text, type.length);
    }
    return *name == nullptr ? ERR_NOMEM : 0;
}

// The fallback serves "disk", the one other type that build lets through. The pointer chosen here
// also marks the kind of the vdev: vdev_update_state compares it to tell mirrors from RAID-Z.
vdev_read_op read_of_type(const nv_string &type) {
    if (nv_string_is(type, "mirror"))
        return vdev_mirror_read;
    if (nv_string_is(type, "raidz"))
        return vdev_raidz_read;
    if (nv_string_is(type, "replacing"))
        return vdev_replacing_read;
    return vdev_leaf_read;
}

// The record is zeroed, so its links and phys_read start out null. It joins the global list only
// once it has a name, which is why the error path can free it without unlinking anything.
int vdev_create(const nvlist &config, const nv_string &type, std::uint64_t guid, std::uint64_t id,
                zfs_vdev *parent, zfs_vdev **created) {
    auto *vdev = static_cast<zfs_vdev *>(calloc(1, sizeof(zfs_vdev)));
    if (vdev == nullptr)
        return ERR_NOMEM;
    vdev->guid = guid;
    vdev->id = static_cast<std::int32_t>(id);
    vdev->read = read_of_type(type);
    vdev->top = parent != nullptr ? parent : vdev;
    vdev->ashift = static_cast<std::uint32_t>(flag(config, "ashift"));
    vdev->nparity = static_cast<std::uint32_t>(flag(config, "nparity"));
    // Only a starting value: build sets the state from the flags as soon as a new record is
    // returned.
    vdev->state = VDEV_STATE_OFFLINE;
    int error = vdev_name(config, type, vdev->nparity, &vdev->name);
    if (error != 0) {
        free(vdev);
        return error;
    }
    // `tail` points at the link to fill, so an empty list needs no special case. The record is
    // listed before build turns to its children, so a GUID repeated further down finds it instead
    // of making a second one.
    zfs_vdev **tail = &zfs_vdevs;
    while (*tail != nullptr)
        tail = &(*tail)->all_link;
    *tail = vdev;
    *created = vdev;
    return 0;
}

void append_child(zfs_vdev *parent, zfs_vdev *child) {
    zfs_vdev **tail = &parent->children;
    while (*tail != nullptr)
        tail = &(*tail)->sibling;
    *tail = child;
}

// The record in *result; *created says whether this call made it.
int build(const nvlist &config, zfs_vdev *parent, bool newer, int depth, zfs_vdev **result,
          bool *created) {
    std::uint64_t guid;
    std::uint64_t id;
    nv_string type;
    if (nvlist_find_u64(config, "guid", &guid) != 0 || nvlist_find_u64(config, "id", &id) != 0 ||
        nvlist_find_string(config, "type", &type) != 0) {
        printf("ZFS: can't find vdev details\n");
        return ERR_NOENT;
    }
    if (!nv_string_is(type, "mirror") && !nv_string_is(type, "disk") &&
        !nv_string_is(type, "raidz") && !nv_string_is(type, "replacing")) {
        printf("%s", UNSUPPORTED_VDEV);
        return ERR_IO;
    }
    // The top-level vdev is depth 0, so eight levels are accepted and a ninth ends the build.
    if (depth >= VDEV_DEPTH_MAX)
        return ERR_IO;
    // Records are matched by GUID, so a second label describing the same tree reuses the records
    // of the first. For an existing record `parent` is not used and its place in the tree stays as
    // it was.
    zfs_vdev *vdev = vdev_find(guid);
    bool is_new = vdev == nullptr;
    if (is_new) {
        int error = vdev_create(config, type, guid, id, parent, &vdev);
        if (error != 0)
            return error;
    }
    // A label that is not newer leaves the state of an existing record alone, so stale flags
    // cannot replace later ones.
    if (is_new || newer)
        vdev->state = state_of_flags(config);

    std::uint32_t count;
    nvlist child;
    if (nvlist_find_array(config, "children", &count, &child) == 0) {
        // This is the count the label gives, not the length of the linked list. The RAID-Z read
        // lays out its columns by it and treats an id with no linked child as a missing column.
        vdev->nchildren = count;
        for (std::uint32_t i = 0; i < count; i++) {
            // The array lookup already left the first element in `child`, so stepping starts with
            // the second.
            if (i > 0 && nvlist_next(child, &child) != 0)
                return ERR_IO;
            zfs_vdev *built;
            bool child_is_new;
            int error = build(child, vdev, newer, depth + 1, &built, &child_is_new);
            if (error != 0)
                return error;
            // A child that existed already is linked elsewhere (a GUID a label repeats): linking
            // it again would tie the lists into a loop.
            if (is_new && child_is_new)
                append_child(vdev, built);
        }
    }
    *result = vdev;
    *created = is_new;
    return 0;
}

} // namespace

int vdev_from_config(const nvlist &config, zfs_vdev *parent, bool newer, zfs_vdev **vdev) {
    bool created;
    return build(config, parent, newer, 0, vdev, &created);
}

// Looks at direct children only, so their states must be set beforehand. A vdev without children
// keeps the state it has.
void vdev_update_state(zfs_vdev *top) {
    if (top->children == nullptr)
        return;
    std::uint32_t healthy = 0;
    std::uint32_t other = 0;
    for (const zfs_vdev *child = top->children; child != nullptr; child = child->sibling) {
        // A degraded child counts as not healthy, just like an absent one.
        if (child->state == VDEV_STATE_HEALTHY)
            healthy++;
        else
            other++;
    }
    // A mirror stays degraded while one child is healthy. A raidz2 group with two unhealthy
    // children is degraded, with three it is offline. For other kinds an unhealthy child leaves
    // the state unchanged.
    if (other == 0)
        top->state = VDEV_STATE_HEALTHY;
    else if (top->read == vdev_mirror_read)
        top->state = healthy > 0 ? VDEV_STATE_DEGRADED : VDEV_STATE_OFFLINE;
    else if (top->read == vdev_raidz_read)
        top->state = other > top->nparity ? VDEV_STATE_OFFLINE : VDEV_STATE_DEGRADED;
}

} // namespace ldr
