// The keys the consoles deliver: a character is its code, 0 to 255; a key that is no character
// (an arrow, Home, a function key) is one of the codes below, above every character, so that
// whoever reads keys can tell the two apart and never takes such a key for a character.
#pragma once

namespace ldr {

enum : int {
    KEY_UP = 0x100,
    KEY_DOWN,
    KEY_LEFT,
    KEY_RIGHT,
    KEY_HOME,
    KEY_END,
    KEY_DELETE, // the key that deletes forward, not the character 127
    KEY_OTHER,  // any other key without a character: a function key, Insert, Page Up, ...
};

inline constexpr bool is_character(int key) {
    return key >= 0 && key < KEY_UP;
}

} // namespace ldr
