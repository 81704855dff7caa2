// The interpreter of a loader's real-mode call stub.
#include "sim/real_mode_stub.h"

#include "sim/memory.h"
#include "sim/sim.h"

namespace sim {

namespace {

// Decodes a stub's bytes from simulated memory one instruction at a time, tracking pushed words in
// a local list instead of simulated memory. At the far call it copies that list here, runs the
// registered handler on the caller's registers, then clears the copy, so far_call_stack() has
// words to give only while a handler runs.
std::vector<std::uint16_t> stack;
// A stub is a handful of instructions; more means it is something else.
constexpr int INSTRUCTION_LIMIT = 16;

// Numbers follow the x86 push encoding, so 0x50 + 3 is BX. Slot 4, SP, is a placeholder, since the
// decoder refuses 0x54.
std::uint16_t word_register(const ldr::bios_call_regs &r, unsigned number) {
    const std::uint32_t values[] = {r.eax, r.ecx, r.edx, r.ebx, 0, r.ebp, r.esi, r.edi};
    return static_cast<std::uint16_t>(values[number]);
}

} // namespace

const std::vector<std::uint16_t> &far_call_stack() {
    return stack;
}

bool run_real_mode_stub(ldr::bios_call_regs &regs) {
    std::uint32_t segment = regs.target >> 16;
    std::uint32_t ip = regs.target & 0xFFFF;
    auto code = [&](std::uint32_t at) { return read8(segment * 16 + ((ip + at) & 0xFFFF)); };
    std::vector<std::uint16_t> pushed;
    bool called = false;
    for (int n = 0; n < INSTRUCTION_LIMIT; n++) {
        std::uint8_t op = code(0);
        if (op >= 0x50 && op <= 0x57 && op != 0x54) { // push r16
            pushed.push_back(word_register(regs, op - 0x50));
            ip++;
        } else if (op == 0x2E && code(1) == 0xFF && code(2) == 0x1E) { // lcall *%cs:disp16
            std::uint32_t pointer = segment * 16 + (code(3) | code(4) << 8);
            std::uint32_t target =
                static_cast<std::uint32_t>(read16(pointer + 2)) << 16 | read16(pointer);
            bios_service handler = far_entry_at(target);
            if (handler == nullptr)
                firmware_misuse("stub at %04X:%04X far-calls %04X:%04X, where no firmware "
                                "entry point lies",
                                regs.target >> 16, regs.target & 0xFFFF, target >> 16,
                                target & 0xFFFF);
            // Reversed so the last push comes first: pushes of 1, 2, 3 are read as 3, 2, 1.
            stack.assign(pushed.rbegin(), pushed.rend());
            handler(regs);
            stack.clear();
            called = true;
            ip += 5;
        } else if (op == 0x83 && code(1) == 0xC4) { // add sp, imm8
            std::size_t words = code(2) / 2;
            if (words > pushed.size())
                return false;
            // The caller removes its own arguments: add sp, 6 drops the last three words.
            pushed.resize(pushed.size() - words);
            ip += 3;
        } else if (op == 0xCB) { // lret
            // Leftover words would be taken as the return address, so the stack must be balanced
            // here.
            return called && pushed.empty();
        } else {
            return false;
        }
    }
    return false;
}

} // namespace sim
