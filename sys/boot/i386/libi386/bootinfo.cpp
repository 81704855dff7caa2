// The handoff records behind the loaded files: the environment image and the module-information
// stream (4- or 8-byte records), each from the first page past what comes before it, the
// kernel's handoff metadata, and for i386 the root-device word and bootinfo.
#include "sys/boot/i386/libi386/bootinfo.h"

#include "lib/libstand/byteorder.h"
#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/device.h"
#include "sys/boot/common/modules.h"
#include "sys/boot/common/platform_ops.h"
#include "sys/boot/common/root_mount.h"
#include "sys/boot/i386/libi386/bioscd.h"
#include "sys/boot/i386/libi386/biosdisk.h"
#include "sys/boot/i386/libi386/biosmem.h"
#include "sys/boot/i386/libi386/biossmap.h"
#include "sys/boot/i386/libi386/boot_flags.h"
#include "sys/boot/i386/libi386/doors.h"
#include "sys/boot/i386/libi386/low_memory.h"
#include "sys/boot/i386/libi386/startup_state.h"

namespace ldr {

namespace {

constexpr std::uint32_t PAGE_SIZE = 4096;
constexpr std::uint32_t HOWTO_BOOTINFO = 0x80000000;

// Module-information record kinds.
constexpr std::uint32_t MI_END = 0x0000;
constexpr std::uint32_t MI_NAME = 0x0001;
constexpr std::uint32_t MI_TYPE = 0x0002;
constexpr std::uint32_t MI_ADDR = 0x0003;
constexpr std::uint32_t MI_SIZE = 0x0004;
constexpr std::uint32_t MI_ARGS = 0x0006;
constexpr std::uint32_t MI_METADATA = 0x8000;

// The bootinfo block, 136 bytes.
constexpr std::size_t BI_VERSION = 0;
constexpr std::size_t BI_KERNELNAME = 4;
constexpr std::size_t BI_GEOMETRY = 16;
constexpr int BI_GEOMETRY_DISKS = 8;
constexpr std::size_t BI_SIZE = 48;
constexpr std::size_t BI_MEMSIZES_VALID = 52;
constexpr std::size_t BI_BOOT_DRIVE = 53;
constexpr std::size_t BI_BASEMEM = 56;
constexpr std::size_t BI_EXTMEM = 60;
constexpr std::size_t BI_SYMTAB_START = 64;
constexpr std::size_t BI_SYMTAB_END = 68;
constexpr std::size_t BI_KERNEND = 72;
constexpr std::size_t BI_ENVP = 76;
constexpr std::size_t BI_MODULEP = 80;
constexpr std::uint32_t BOOTINFO_VERSION = 1;

std::uint32_t round_page(std::uint64_t address) {
    return static_cast<std::uint32_t>((address + PAGE_SIZE - 1) & ~std::uint64_t{PAGE_SIZE - 1});
}

// Copies to kernel memory, which the checks below keep under the copy-in ceiling.
void copy_to_kernel(const void *source, std::uint32_t destination, std::size_t length) {
    if (length > 0)
        (void)platform_ops.copyin(source, destination, length);
}

// Whether the handoff, ending at `end`, stays below the copy-in ceiling: above it lies the
// loader's own heap, which holds what is being copied. Says so when it does not.
bool fits_below_heap(std::uint64_t end) {
    if (end <= bios_memory.copyin_ceiling)
        return true;
    printf("no room for the kernel's environment and module information below 0x%x\n",
           static_cast<unsigned>(bios_memory.copyin_ceiling));
    return false;
}

// The root device ("rootdev", else "currdev") with the root file system looked up in its
// /etc/fstab: a fresh description, or null after printing why.
device_desc *root_device() {
    device_desc *desc = nullptr;
    if (platform_ops.getdev(&desc, getenv("rootdev"), nullptr) != 0 || desc == nullptr) {
        printf("can't determine root device\n");
        return nullptr;
    }
    (void)root_mount_lookup(format_device_name(desc));
    return desc;
}

// The environment image at `address` (only measured unless `write`): "name=value" and a NUL
// for each variable in list order, then one more NUL. Returns its end.
std::uint32_t copy_environment(std::uint32_t address, bool write) {
    static constexpr char EQUALS = '=';
    static constexpr char NUL = '\0';
    auto copy = [write](const void *source, std::uint32_t destination, std::size_t length) {
        if (write)
            copy_to_kernel(source, destination, length);
    };
    for (const env_var *v = environment; v != nullptr; v = v->next) {
        std::size_t name = strlen(v->name);
        copy(v->name, address, name);
        copy(&EQUALS, address + name, 1);
        address += static_cast<std::uint32_t>(name + 1);
        if (v->value != nullptr) {
            std::size_t value = strlen(v->value);
            copy(v->value, address, value);
            address += static_cast<std::uint32_t>(value);
        }
        copy(&NUL, address++, 1);
    }
    copy(&NUL, address++, 1);
    return address;
}

// The first page past every loaded file.
std::uint32_t files_end() {
    std::uint64_t end = 0;
    for (const loaded_file *f = loaded_files; f != nullptr; f = f->next)
        if (std::uint64_t{f->address} + f->size > end)
            end = std::uint64_t{f->address} + f->size;
    return round_page(end);
}

// A little-endian word of type W.
template <typename W>
void encode(std::uint8_t *bytes, std::uint64_t value) {
    if constexpr (sizeof(W) == 4)
        le32enc(bytes, static_cast<std::uint32_t>(value));
    else
        le64enc(bytes, value);
}

// The module-information stream with address and size words of type W: each record a 32-bit
// kind and size and its payload, padded (not written) to the width of W.
template <typename W>
class stream_writer {
  public:
    // Measures the stream when `write` is false.
    stream_writer(std::uint32_t start, bool write) : at_(start), start_(start), write_(write) {}

    void record(std::uint32_t kind, const void *payload, std::uint32_t size) {
        if (write_) {
            std::uint8_t head[8];
            le32enc(head, kind);
            le32enc(head + 4, size);
            copy_to_kernel(head, at_, sizeof head);
            copy_to_kernel(payload, at_ + sizeof head, size);
        }
        at_ += static_cast<std::uint32_t>(8 + ((size + sizeof(W) - 1) & ~(sizeof(W) - 1)));
    }

    void text(std::uint32_t kind, const char *text) {
        record(kind, text, static_cast<std::uint32_t>(strlen(text) + 1));
    }

    void word(std::uint32_t kind, std::uint64_t value) {
        std::uint8_t bytes[sizeof(W)];
        encode<W>(bytes, value);
        record(kind, bytes, sizeof bytes);
    }

    // Every loaded file in registry order, then the end record; returns the stream's size.
    std::uint32_t all_files() {
        for (const loaded_file *f = loaded_files; f != nullptr; f = f->next) {
            text(MI_NAME, f->name);
            text(MI_TYPE, f->type);
            if (f->args != nullptr)
                text(MI_ARGS, f->args);
            word(MI_ADDR, f->address);
            word(MI_SIZE, f->size);
            for (const file_meta *m = f->metadata; m != nullptr; m = m->next)
                if ((m->type & MD_NOCOPY) == 0)
                    record(MI_METADATA | m->type, m->data, m->size);
        }
        record(MI_END, nullptr, 0);
        return at_ - start_;
    }

  private:
    std::uint32_t at_;
    std::uint32_t start_;
    bool write_;
};

// The kernel: the first file of the generic type, else of the width's own.
loaded_file *find_kernel(const char *own_type) {
    loaded_file *kernel = find_loaded_file(nullptr, ELF_KERNEL_TYPE);
    if (kernel == nullptr)
        kernel = find_loaded_file(nullptr, own_type);
    if (kernel == nullptr)
        panic("can't find kernel file");
    return kernel;
}

// Adds the kernel's handoff metadata (addresses of type W) and writes the stream at `stream`
// when it fits below the heap; the kernel end, which the kernel's MD_KERNEL_END also holds, in
// `kernel_end`.
template <typename W>
bool write_handoff(loaded_file *kernel, std::uint32_t flags, std::uint32_t environment,
                   std::uint32_t stream, W &kernel_end) {
    std::uint8_t word[sizeof(W)];
    le32enc(word, flags);
    add_file_meta(kernel, MD_HOWTO, 4, word);
    encode<W>(word, environment);
    add_file_meta(kernel, MD_ENVIRONMENT, sizeof word, word);
    encode<W>(word, 0);
    add_file_meta(kernel, MD_KERNEL_END, sizeof word, word);
    add_smap_metadata(kernel);

    std::uint64_t stream_end = std::uint64_t{stream} + stream_writer<W>(stream, false).all_files();
    if (!fits_below_heap(stream_end))
        return false;
    kernel_end = round_page(stream_end);
    if (file_meta *end = find_file_meta(kernel, MD_KERNEL_END); end != nullptr)
        encode<W>(end->data, kernel_end);
    (void)stream_writer<W>(stream, true).all_files();
    return true;
}

// Copies the environment to the first page past the files when it fits below the heap: its
// address in `environment`, and the stream's (the page after it) in `stream`.
bool write_environment(std::uint32_t &environment, std::uint32_t &stream) {
    environment = files_end();
    std::uint32_t end = copy_environment(environment, false);
    if (!fits_below_heap(end))
        return false;
    (void)copy_environment(environment, true);
    stream = round_page(end);
    return true;
}

// A word of a metadata record of the kernel, 0 when it has none.
std::uint32_t meta_word(loaded_file *kernel, std::uint16_t type) {
    const file_meta *m = find_file_meta(kernel, type);
    return m != nullptr && m->size >= 4 ? le32dec(m->data) : 0;
}

// bootinfo lives in low memory, below 1 MB like the rest of the loader, made once.
std::uint8_t *bootinfo_block() {
    static constinit std::uint8_t *block = nullptr;
    return low_memory_once(block, BOOTINFO_SIZE);
}

// The root-device word of `desc`, with the BIOS drive it names in `drive` (unchanged for a
// device type without one); -1 when the device cannot be the root.
std::int32_t root_device_word(device_desc *desc, std::uint8_t &drive) {
    switch (desc->type) {
    case DEV_TYPE_DISK:
        drive = static_cast<std::uint8_t>(bd_drive_of_unit(desc->unit));
        return bd_root_device(desc);
    case DEV_TYPE_CD:
        drive = static_cast<std::uint8_t>(bc_drive_of_unit(desc->unit));
        return bc_root_device(desc);
    case DEV_TYPE_NET:
    case DEV_TYPE_ZFS:
        return 0;
    default:
        printf("WARNING - don't know how to boot from device type %d\n", desc->type);
        return 0;
    }
}

} // namespace

int bootinfo32_load(const char *args, bootinfo32_words &out) {
    std::uint8_t *bi = bootinfo_block();
    if (bi == nullptr)
        panic("no room for bootinfo");
    std::uint32_t flags = boot_flags_from_args(args);
    device_desc *desc = root_device();
    if (desc == nullptr)
        return ERR_INVAL;
    std::uint8_t drive = bi[BI_BOOT_DRIVE];
    std::int32_t bootdev = root_device_word(desc, drive);
    if (bootdev == -1) {
        printf("root device %s invalid\n", format_device_name(desc));
        free(desc);
        return ERR_INVAL;
    }
    free(desc);

    std::uint32_t environment = 0;
    std::uint32_t stream = 0;
    if (!write_environment(environment, stream))
        return ERR_FBIG;
    loaded_file *kernel = find_kernel("elf32 kernel");
    std::uint32_t kernel_end = 0;
    if (!write_handoff<std::uint32_t>(kernel, flags, environment, stream, kernel_end))
        return ERR_FBIG;

    std::uint32_t symtab_start = meta_word(kernel, MD_SYMTAB_START);
    std::uint32_t symtab_end = meta_word(kernel, MD_SYMTAB_END);
    if (symtab_start == 0 || symtab_end == 0)
        symtab_start = symtab_end = 0;

    const char *path = nullptr;
    device_desc *kernel_device = nullptr;
    const char *kernel_name = getenv("kernelname");
    if (kernel_name != nullptr && getdev(&kernel_device, kernel_name, &path) == 0)
        free(kernel_device);
    else
        path = kernel_name;

    memset(bi, 0, BOOTINFO_SIZE);
    le32enc(bi + BI_VERSION, BOOTINFO_VERSION);
    le32enc(bi + BI_KERNELNAME, path != nullptr ? phys_of(path) : 0);
    for (int i = 0; i < BI_GEOMETRY_DISKS; i++)
        le32enc(bi + BI_GEOMETRY + 4 * i, bd_drive_geometry(i));
    le32enc(bi + BI_SIZE, BOOTINFO_SIZE);
    bi[BI_MEMSIZES_VALID] = 1;
    bi[BI_BOOT_DRIVE] = drive;
    le32enc(bi + BI_BASEMEM, bios_memory.base >> 10);
    le32enc(bi + BI_EXTMEM, bios_memory.extended >> 10);
    le32enc(bi + BI_SYMTAB_START, symtab_start);
    le32enc(bi + BI_SYMTAB_END, symtab_end);
    le32enc(bi + BI_KERNEND, kernel_end);
    le32enc(bi + BI_ENVP, environment);
    le32enc(bi + BI_MODULEP, stream);

    out.howto = flags | HOWTO_BOOTINFO;
    out.bootdev = static_cast<std::uint32_t>(bootdev);
    out.bootinfo = phys_of(bi);
    out.modulep = stream;
    out.kernend = kernel_end;
    return 0;
}

int bootinfo64_load(const char *args, bootinfo64_words &out) {
    if (!long_mode_supported()) {
        printf("CPU doesn't support long mode\n");
        return ERR_INVAL;
    }
    std::uint32_t flags = boot_flags_from_args(args);
    device_desc *desc = root_device();
    if (desc == nullptr)
        return ERR_INVAL;
    free(desc);

    std::uint32_t environment = 0;
    std::uint32_t stream = 0;
    if (!write_environment(environment, stream))
        return ERR_FBIG;
    loaded_file *kernel = find_kernel("elf64 kernel");
    if (!write_handoff<std::uint64_t>(kernel, flags, environment, stream, out.kernend))
        return ERR_FBIG;
    out.modulep = stream;
    return 0;
}

} // namespace ldr
