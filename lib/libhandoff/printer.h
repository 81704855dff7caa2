// One walk, two forms: the decoder says what it found as keyed values in nested objects and
// lists, and the printer writes them as indented "key: value" lines or as JSON.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lib/libhandoff/handoff.h"

namespace handoff {

class printer {
  public:
    printer(const text_writer &out, output_form form) : out_(out), form_(form) {}

    // An object or a list under `key` (in a list the key is the text form's label only).
    void open(const char *key);
    void open_list(const char *key);
    void close();

    void word(const char *key, std::uint32_t value); // 0x and eight digits
    void hex(const char *key, std::uint64_t value);  // 0x and as many digits as it takes
    void decimal(const char *key, std::uint64_t value);
    void flag(const char *key, bool value);
    void text(const char *key, const char *value);
    void string(const char *key, const char *value, std::size_t length);
    // An environment variable: "name=value" as text, a member of the object in JSON.
    void variable(const char *name, std::size_t name_length, const char *value,
                  std::size_t value_length);
    // A fault of the handoff, shown where it was found, and counted.
    void fault(const char *what);
    // The same, naming the address where it was found.
    void fault_at(const char *what, std::uint64_t address);
    int faults() const { return faults_; }

    // Ends the output: the fault count, and in text a last verdict line.
    void finish();

  private:
    static constexpr int MAX_DEPTH = 8;

    void put(const char *text, std::size_t length);
    void put(const char *text);
    void put_hex(std::uint64_t value, int digits);
    void put_decimal(std::uint64_t value);
    void put_escaped(const char *text, std::size_t length);
    void begin(const char *key, bool value_follows = true);
    void end_line();

    const text_writer &out_;
    output_form form_;
    int depth_ = 0;
    bool first_[MAX_DEPTH + 1] = {true};
    bool list_[MAX_DEPTH + 1] = {};
    int object_faults_[MAX_DEPTH + 1] = {};
    int faults_ = 0;
};

} // namespace handoff
