// The loaded-file registry: the files in kernel memory, their metadata and their modules.
#include "lib/libstand/byteorder.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/modules.h"

namespace ldr {

// The list is in load order, and its head is the first file loaded. The address is where the next
// file is offered a place, 0 while nothing is loaded; whoever changes the list must keep the two
// in step.
loaded_file *loaded_files;
std::uint32_t next_load_address;

// Decodes three consecutive little-endian 32-bit words, so bytes must have 12 readable bytes. The
// bytes 02 00 00 00 give 2.
version_range read_version_range(const std::uint8_t *bytes) {
    return {static_cast<std::int32_t>(le32dec(bytes)),
            static_cast<std::int32_t>(le32dec(bytes + 4)),
            static_cast<std::int32_t>(le32dec(bytes + 8))};
}

// A null name or type matches anything; with both null the first loaded file is returned.
loaded_file *find_loaded_file(const char *name, const char *type) {
    for (loaded_file *f = loaded_files; f != nullptr; f = f->next) {
        if ((name == nullptr || strcmp(name, f->name) == 0) &&
            (type == nullptr || strcmp(type, f->type) == 0)) {
            return f;
        }
    }
    return nullptr;
}

void append_loaded_file(loaded_file *file) {
    // Following the links rather than the records makes an empty list no special case.
    loaded_file **link = &loaded_files;
    while (*link != nullptr) {
        link = &(*link)->next;
    }
    *link = file;
}

loaded_file *new_loaded_file() {
    // The zeroed record has null pointers throughout, so discard_loaded_file can take it however
    // far it has been filled in.
    return static_cast<loaded_file *>(calloc(1, sizeof(loaded_file)));
}

// Frees the record and all it owns but does not unlink it; the caller must take it off the
// registry first, as truncate_loaded_files does.
void discard_loaded_file(loaded_file *file) {
    if (file == nullptr) {
        return;
    }
    free(file->name);
    free(file->type);
    free(file->args);
    while (file_meta *m = file->metadata) {
        file->metadata = m->next;
        free(m);
    }
    while (module_entry *m = file->modules) {
        file->modules = m->next;
        free(m->name);
        free(m);
    }
    free(file);
}

void add_file_meta(loaded_file *file, std::uint16_t type, std::size_t size, const void *bytes) {
    // The data lies in the same allocation as the record, so one free releases both.
    auto *m = static_cast<file_meta *>(malloc(sizeof(file_meta) + size));
    if (m == nullptr) {
        return;
    }
    m->size = static_cast<std::uint32_t>(size);
    m->type = type;
    memcpy(m->data, bytes, size);
    // New records go to the front, so find_file_meta returns the latest of a type and
    // next_file_meta goes on to older ones.
    m->next = file->metadata;
    file->metadata = m;
}

file_meta *find_file_meta(loaded_file *file, std::uint16_t type) {
    file_meta *m = file->metadata;
    while (m != nullptr && m->type != type) {
        m = m->next;
    }
    return m;
}

file_meta *next_file_meta(file_meta *meta, std::uint16_t type) {
    file_meta *m = meta->next;
    while (m != nullptr && m->type != type) {
        m = m->next;
    }
    return m;
}

// Within one file a name may occur with several versions, but the same name and version twice
// gives ERR_EXIST. The name is copied, and entry may be null.
int add_module(loaded_file *file, const char *name, std::int32_t version, module_entry **entry) {
    for (module_entry *m = file->modules; m != nullptr; m = m->next) {
        if (m->version == version && strcmp(m->name, name) == 0) {
            return ERR_EXIST;
        }
    }
    auto *m = static_cast<module_entry *>(calloc(1, sizeof(module_entry)));
    if (m == nullptr) {
        return ERR_NOMEM;
    }
    m->name = strdup(name);
    if (m->name == nullptr) {
        free(m);
        return ERR_NOMEM;
    }
    m->version = version;
    m->file = file;
    m->next = file->modules;
    file->modules = m;
    if (entry != nullptr) {
        *entry = m;
    }
    return 0;
}

namespace {

module_entry *find_module_in(loaded_file *file, const char *name, const version_range *range) {
    module_entry *best = nullptr;
    std::int32_t best_version = 0;
    for (module_entry *m = file->modules; m != nullptr; m = m->next) {
        if (strcmp(m->name, name) != 0) {
            continue;
        }
        // Without a range the first entry of that name will do; the preferred version wins at once
        // over any higher one.
        if (range == nullptr || m->version == range->preferred) {
            return m;
        }
        // Otherwise the highest version within the range is taken, and it must be above 0. With
        // minimum 1, preferred 3 and maximum 5, versions 2 and 4 give 4.
        if (m->version >= range->minimum && m->version <= range->maximum &&
            m->version > best_version) {
            best = m;
            best_version = m->version;
        }
    }
    return best;
}

} // namespace

// With a null file, the files are searched in load order and the first with a fitting module wins,
// even if a later one holds the preferred version.
module_entry *find_module(loaded_file *file, const char *name, const version_range *range) {
    if (file != nullptr) {
        return find_module_in(file, name, range);
    }
    for (loaded_file *f = loaded_files; f != nullptr; f = f->next) {
        if (module_entry *m = find_module_in(f, name, range)) {
            return m;
        }
    }
    return nullptr;
}

} // namespace ldr
