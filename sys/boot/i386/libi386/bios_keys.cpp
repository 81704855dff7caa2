// The keys without a character by their scan codes: the arrows and the editing keys the line
// editor uses; every other such key is KEY_OTHER, never a character.
#include "sys/boot/i386/libi386/bios_keys.h"

#include "sys/boot/common/keys.h"

namespace ldr {

namespace {

constexpr std::uint8_t EXTENDED_KEY = 0xE0;

constexpr struct {
    std::uint8_t scan_code;
    int key;
} scan_keys[] = {
    {0x48, KEY_UP},   {0x50, KEY_DOWN}, {0x4B, KEY_LEFT},   {0x4D, KEY_RIGHT},
    {0x47, KEY_HOME}, {0x4F, KEY_END},  {0x53, KEY_DELETE},
};

} // namespace

int bios_key(std::uint16_t key_word) {
    std::uint8_t character = key_word & 0xFF;
    std::uint8_t scan_code = key_word >> 8;
    // A character 0xE0 typed as such comes without a scan code.
    if (character != 0 && !(character == EXTENDED_KEY && scan_code != 0))
        return character;
    for (const auto &k : scan_keys)
        if (k.scan_code == scan_code)
            return k.key;
    return KEY_OTHER;
}

} // namespace ldr
