// SMBIOS 2.8 tables as SeaBIOS builds them from QEMU's defaults: BIOS, system, chassis,
// processor, memory array and device, end of table; --smbios changes the identity strings.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "sim/config.h"
#include "sim/firmware_tables.h"
#include "sim/memory.h"

namespace sim {

namespace {

// Builds the firmware's SMBIOS data in the BIOS area. Options are stored as raw text while the
// command line is read and parsed when the tables start, so a malformed one fails there. The
// parsed identity and the configured memory size fill a series of structures, which a writer packs
// into one byte vector. That vector is copied to its fixed address, and then an entry point
// holding its address, length, structure count and two checksums is written below it.
constexpr std::uint32_t ENTRY_POINT = 0xF5A40;
constexpr std::uint32_t TABLE = 0xF5A80;
constexpr std::uint32_t ENTRY_POINT_LENGTH = 0x1F;

// The initial values stand unless an option names the field. An empty string, such as the default
// serial, is left out of the table.
struct smbios_identity {
    std::string bios_vendor = "SeaBIOS";
    std::string bios_version = "1.16.2-debian-1.16.2-1";
    std::string bios_date = "04/01/2014";
    std::string manufacturer = "QEMU";
    std::string product = "Standard PC (i440FX + PIIX, 1996)";
    std::string version = "pc-i440fx-7.2";
    std::string serial;
    std::uint8_t uuid[16] = {};
};

// Appends one structure: the formatted part (type, length and handle filled in here) and its
// strings; a string field holds the index of its string, or 0 for an empty one.
class table_writer {
  public:
    std::vector<std::uint8_t> bytes;
    // Also the handle of the next structure, so the order of the add() calls decides the handles
    // that other structures refer to.
    int count = 0;

    // The formatted part must have at least the four header bytes, and at most 255 because its
    // length is stored in one byte. Each offset in strings must lie inside it.
    void add(std::uint8_t type, std::vector<std::uint8_t> formatted,
             const std::vector<std::pair<std::size_t, std::string>> &strings) {
        formatted[0] = type;
        formatted[1] = static_cast<std::uint8_t>(formatted.size());
        formatted[2] = static_cast<std::uint8_t>(count);
        formatted[3] = static_cast<std::uint8_t>(count >> 8);
        std::vector<std::uint8_t> set;
        std::uint8_t index = 0;
        for (const auto &[offset, text] : strings) {
            if (text.empty())
                continue;
            // String numbers start at 1 and skip empty strings: with the first of three empty, the
            // other two get 1 and 2 and the first field keeps its 0.
            formatted[offset] = ++index;
            set.insert(set.end(), text.begin(), text.end());
            set.push_back(0);
        }
        // The string set ends with an extra zero byte, and a structure without strings still needs
        // two: "A" and "B" give 41 00 42 00 00, none gives 00 00.
        if (set.empty())
            set.push_back(0);
        set.push_back(0);
        bytes.insert(bytes.end(), formatted.begin(), formatted.end());
        bytes.insert(bytes.end(), set.begin(), set.end());
        count++;
    }
};

// Later options override earlier ones. On failure ok is false, error is set and the returned
// identity may be half filled, so the caller must discard it.
smbios_identity identity_from_options(std::string &error, bool &ok) {
    smbios_identity id;
    ok = true;
    for (const std::string &option : config().smbios) {
        // Starts over for each option, so type= has to come before the fields it governs:
        // "type=1,serial=X" works, "serial=X,type=1" is refused.
        int type = -1;
        std::size_t at = 0;
        while (at <= option.size()) {
            std::size_t comma = option.find(',', at);
            std::string item =
                option.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
            // Stepping past the end stops the loop after the last item. A trailing comma leaves at
            // equal to the size, which yields one more, empty item that is rejected as an unknown
            // field.
            at = comma == std::string::npos ? option.size() + 1 : comma + 1;
            std::size_t eq = item.find('=');
            std::string key = item.substr(0, eq);
            std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
            std::string *field = nullptr;
            if (key == "type")
                type = std::atoi(value.c_str());
            else if (type == 0 && key == "vendor")
                field = &id.bios_vendor;
            else if (type == 0 && key == "version")
                field = &id.bios_version;
            else if (type == 0 && key == "date")
                field = &id.bios_date;
            else if (type == 1 && key == "manufacturer")
                field = &id.manufacturer;
            else if (type == 1 && key == "product")
                field = &id.product;
            else if (type == 1 && key == "version")
                field = &id.version;
            else if (type == 1 && key == "serial")
                field = &id.serial;
            else if (type == 1 && key == "uuid") {
                // Given in text order; stored with its first three fields little-endian.
                unsigned b[16];
                if (std::sscanf(value.c_str(),
                                "%2x%2x%2x%2x-%2x%2x-%2x%2x-%2x%2x-%2x%2x%2x%2x%2x%2x", &b[0],
                                &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9],
                                &b[10], &b[11], &b[12], &b[13], &b[14], &b[15]) != 16) {
                    error = "--smbios: not a UUID: '" + value + "'";
                    ok = false;
                    return id;
                }
                // 00112233-4455-6677 is stored as 33 22 11 00 55 44 77 66; the remaining eight
                // bytes keep their text order.
                const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
                for (int i = 0; i < 16; i++)
                    id.uuid[i] = static_cast<std::uint8_t>(b[order[i]]);
            } else {
                error = "--smbios: '" + item + "' is not a field of type 0 or 1";
                ok = false;
                return id;
            }
            if (field != nullptr)
                *field = value;
        }
    }
    return id;
}

} // namespace

// Only records the text; it is checked in smbios_tables_start().
bool smbios_option(const char *value, std::string &) {
    config().smbios.push_back(value);
    return true;
}

bool smbios_tables_start(std::string &error) {
    bool ok;
    smbios_identity id = identity_from_options(error, ok);
    if (!ok)
        return false;
    std::uint32_t memory_mb = static_cast<std::uint32_t>(config().memory_bytes >> 20);

    table_writer t;
    // Each vector's size is the length of that structure's formatted part, and the indexes are
    // field offsets counted from its header. Bytes not assigned stay zero.
    std::vector<std::uint8_t> bios(0x18);
    bios[0x06] = 0x00, bios[0x07] = 0xE8; // starting segment 0xE800
    bios[0x09] = 0;                       // 64 KB ROM
    bios[0x0A] = 0x08;                    // characteristics: not supported
    bios[0x13] = 0x08;                    // virtual machine
    bios[0x14] = 0, bios[0x15] = 0;       // release 0.0
    bios[0x16] = 0xFF, bios[0x17] = 0xFF;
    t.add(0, bios, {{0x04, id.bios_vendor}, {0x05, id.bios_version}, {0x08, id.bios_date}});

    std::vector<std::uint8_t> system(0x1B);
    for (int i = 0; i < 16; i++)
        system[0x08 + i] = id.uuid[i];
    system[0x18] = 0x06; // woken by power switch
    t.add(1, system,
          {{0x04, id.manufacturer}, {0x05, id.product}, {0x06, id.version}, {0x07, id.serial}});

    std::vector<std::uint8_t> chassis(0x16);
    chassis[0x05] = 0x01; // other
    chassis[0x09] = chassis[0x0A] = chassis[0x0B] = 0x03;
    // Shares the manufacturer and version of the system structure, so a type 1 option changes
    // both.
    t.add(3, chassis, {{0x04, id.manufacturer}, {0x06, id.version}});

    std::vector<std::uint8_t> processor(0x2A);
    processor[0x05] = 0x03; // central processor
    processor[0x06] = 0x01;
    processor[0x18] = 0x41; // populated, enabled
    processor[0x19] = 0x01;
    processor[0x23] = processor[0x24] = processor[0x25] = 1; // cores, enabled, threads
    t.add(4, processor, {{0x04, "CPU 0"}, {0x07, "QEMU"}, {0x10, "pc-i440fx-7.2"}});

    std::vector<std::uint8_t> array(0x17);
    array[0x04] = 0x01, array[0x05] = 0x03, array[0x06] = 0x06;
    // The array's capacity is in KB, little-endian: 128 MB is 0x20000 KB, stored as 00 00 02 00.
    // The device below gives its size in MB instead.
    std::uint32_t kb = memory_mb * 1024;
    for (int i = 0; i < 4; i++)
        array[0x07 + i] = static_cast<std::uint8_t>(kb >> (8 * i));
    array[0x0B] = 0xFE, array[0x0C] = 0xFF; // no error information
    array[0x0D] = 1;                        // one device
    t.add(16, array, {});

    std::vector<std::uint8_t> device(0x28);
    // This is the handle add() gave the array, the fifth structure counting from 0. Inserting or
    // removing a structure before the array means changing this number.
    device[0x04] = 4, device[0x05] = 0; // in the memory array, structure 4
    device[0x06] = 0xFE, device[0x07] = 0xFF;
    device[0x08] = 64, device[0x0A] = 64; // widths
    device[0x0C] = static_cast<std::uint8_t>(memory_mb);
    device[0x0D] = static_cast<std::uint8_t>(memory_mb >> 8);
    device[0x0E] = 0x09, device[0x12] = 0x07, device[0x13] = 0x02; // DIMM, RAM, other
    t.add(17, device, {{0x10, "DIMM 0"}, {0x17, "QEMU"}});

    t.add(32, std::vector<std::uint8_t>(0x0B), {});
    // The end-of-table structure is just a header and must stay last, because readers stop at it.
    t.add(127, std::vector<std::uint8_t>(0x04), {});

    // Checked before anything is written, so a failure leaves simulated memory untouched. The
    // limit also keeps the last 256 bytes of the area free.
    if (TABLE + t.bytes.size() > BIOS_AREA + BIOS_AREA_SIZE - 0x100) {
        error = "--smbios: the strings do not fit in the BIOS area";
        return false;
    }
    for (std::size_t i = 0; i < t.bytes.size(); i++)
        write8(TABLE + static_cast<std::uint32_t>(i), t.bytes[i]);

    std::uint8_t ep[ENTRY_POINT_LENGTH] = {'_', 'S', 'M', '_'};
    ep[5] = ENTRY_POINT_LENGTH;
    ep[6] = 2, ep[7] = 8;
    ep[8] = 0x1A, ep[9] = 0; // largest structure (approximately)
    std::memcpy(ep + 16, "_DMI_", 5);
    ep[22] = static_cast<std::uint8_t>(t.bytes.size());
    ep[23] = static_cast<std::uint8_t>(t.bytes.size() >> 8);
    for (int i = 0; i < 4; i++)
        ep[24 + i] = static_cast<std::uint8_t>(TABLE >> (8 * i));
    ep[28] = static_cast<std::uint8_t>(t.count);
    ep[29] = static_cast<std::uint8_t>(t.count >> 8);
    ep[30] = 0x28;
    // The inner checksum covers bytes 16 to 30, from "_DMI_" on, and makes them add up to 0 modulo
    // 256: a sum of 0x5A gives 0xA6. Byte 21 is still zero while the sum is taken.
    std::uint8_t sum = 0;
    for (int i = 16; i < 31; i++)
        sum = static_cast<std::uint8_t>(sum + ep[i]);
    ep[21] = static_cast<std::uint8_t>(-sum);
    // The outer checksum spans all 31 bytes, the inner one included, so it has to be computed
    // second, and any later change to ep would invalidate it.
    sum = 0;
    for (int i = 0; i < 31; i++)
        sum = static_cast<std::uint8_t>(sum + ep[i]);
    ep[4] = static_cast<std::uint8_t>(-sum);
    for (std::uint32_t i = 0; i < ENTRY_POINT_LENGTH; i++)
        write8(ENTRY_POINT + i, ep[i]);
    return true;
}

} // namespace sim
