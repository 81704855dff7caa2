// The text and JSON forms of the decoder's output.
#include "lib/libhandoff/printer.h"

namespace handoff {

namespace {

std::size_t length_of(const char *text) {
    std::size_t n = 0;
    while (text[n] != '\0')
        n++;
    return n;
}

} // namespace

void printer::put(const char *text, std::size_t length) {
    out_.write(out_.context, text, length);
}

void printer::put(const char *text) {
    put(text, length_of(text));
}

// Leading zeros are added up to `digits`; a value that needs more gets more. 0x1F with 8 digits
// prints 0x0000001f and with 1 prints 0x1f. Sixteen digits and "0x" fill the buffer exactly.
void printer::put_hex(std::uint64_t value, int digits) {
    char buffer[18] = {'0', 'x'};
    int n = 1;
    // Testing n first keeps the shift below 64, where it would be undefined.
    while (n < 16 && (value >> (4 * n)) != 0)
        n++;
    if (n < digits)
        n = digits;
    for (int i = 0; i < n; i++)
        buffer[2 + i] = "0123456789abcdef"[(value >> (4 * (n - 1 - i))) & 0xF];
    put(buffer, 2 + static_cast<std::size_t>(n));
}

void printer::put_decimal(std::uint64_t value) {
    char buffer[20];
    std::size_t n = sizeof buffer;
    // Digits come out lowest first, so the buffer fills from its end; the do loop gives zero its
    // single digit. Twenty places hold the largest 64-bit value.
    do {
        buffer[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    put(buffer + n, sizeof buffer - n);
}

// JSON strings escape quotes, backslashes and every byte outside printable ASCII (as \u00XX,
// so the output stays ASCII whatever the memory held); text shows the latter as \xXX.
void printer::put_escaped(const char *text, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && (form_ == output_form::text || (c != '"' && c != '\\'))) {
            put(text + i, 1);
            continue;
        }
        char escape[6] = {'\\', 'x', 0, 0, 0, 0};
        std::size_t n = 4;
        if (form_ == output_form::json && (c == '"' || c == '\\')) {
            escape[1] = static_cast<char>(c);
            n = 2;
        } else if (form_ == output_form::json) {
            escape[1] = 'u';
            escape[2] = escape[3] = '0';
            escape[4] = "0123456789abcdef"[c >> 4];
            escape[5] = "0123456789abcdef"[c & 0xF];
            n = 6;
        } else {
            escape[2] = "0123456789abcdef"[c >> 4];
            escape[3] = "0123456789abcdef"[c & 0xF];
        }
        put(escape, n);
    }
}

// Starts a member: in JSON the separator and the key (none inside a list); in text the
// indentation and the key, followed by a space when a value follows on the line.
void printer::begin(const char *key, bool value_follows) {
    if (form_ == output_form::json) {
        // `first_` is kept per depth, so a nested object does not disturb the comma state of the
        // one around it.
        if (!first_[depth_])
            put(",");
        first_[depth_] = false;
        if (key != nullptr && !list_[depth_]) {
            put("\"");
            put_escaped(key, length_of(key));
            put("\":");
        }
        return;
    }
    // Starts at 1 because members of the outermost object, at depth 1, are not indented.
    for (int i = 1; i < depth_; i++)
        put("  ");
    if (list_[depth_])
        put("- ");
    if (key != nullptr && !list_[depth_]) {
        put_escaped(key, length_of(key));
        put(value_follows ? ": " : ":");
    }
}

void printer::end_line() {
    if (form_ == output_form::text)
        put("\n");
}

// The outermost object has no key and no separator, so a null key is accepted there. Inside a list
// the text form prints the key as a label, as in "- file", and needs a real string.
void printer::open(const char *key) {
    if (depth_ > 0) {
        begin(key, false);
        if (form_ == output_form::text) {
            if (list_[depth_])
                put(key);
            put("\n");
        }
    }
    if (form_ == output_form::json)
        put("{");
    // Stopping at MAX_DEPTH keeps the index inside the per-depth arrays, which have one element
    // more.
    if (depth_ < MAX_DEPTH)
        depth_++;
    first_[depth_] = true;
    list_[depth_] = false;
    object_faults_[depth_] = 0;
}

void printer::open_list(const char *key) {
    begin(key, false);
    if (form_ == output_form::text)
        put("\n");
    else
        put("[");
    if (depth_ < MAX_DEPTH)
        depth_++;
    first_[depth_] = true;
    list_[depth_] = true;
}

// The bracket depends on the level being closed, so it is written before the depth drops. Text
// needs no mark: the next line is simply less indented.
void printer::close() {
    if (form_ == output_form::json)
        put(list_[depth_] ? "]" : "}");
    if (depth_ > 0)
        depth_--;
}

void printer::word(const char *key, std::uint32_t value) {
    begin(key);
    if (form_ == output_form::json)
        put_decimal(value);
    else
        put_hex(value, 8);
    end_line();
}

void printer::hex(const char *key, std::uint64_t value) {
    begin(key);
    if (form_ == output_form::json)
        put_decimal(value);
    else
        put_hex(value, 1);
    end_line();
}

void printer::decimal(const char *key, std::uint64_t value) {
    begin(key);
    put_decimal(value);
    end_line();
}

void printer::flag(const char *key, bool value) {
    begin(key);
    if (form_ == output_form::json)
        put(value ? "true" : "false");
    else
        put(value ? "yes" : "no");
    end_line();
}

void printer::text(const char *key, const char *value) {
    string(key, value, length_of(value));
}

void printer::string(const char *key, const char *value, std::size_t length) {
    begin(key);
    if (form_ == output_form::json)
        put("\"");
    put_escaped(value, length);
    if (form_ == output_form::json)
        put("\"");
    end_line();
}

void printer::variable(const char *name, std::size_t name_length, const char *value,
                       std::size_t value_length) {
    if (form_ == output_form::json) {
        // The name comes with a length and need not end in a NUL, so `begin` cannot write it as
        // the key; given null it writes just the comma when one is due.
        begin(nullptr);
        put("\"");
        put_escaped(name, name_length);
        put("\":\"");
        put_escaped(value, value_length);
        put("\"");
        return;
    }
    begin(nullptr);
    put_escaped(name, name_length);
    put("=");
    put_escaped(value, value_length);
    end_line();
}

// In JSON the keys of one object stay distinct: its second fault is "fault_2", and so on.
void printer::fault(const char *what) {
    faults_++;
    // A list member has no key, so in a JSON list the fault becomes a small object of its own.
    if (form_ == output_form::json && list_[depth_]) {
        begin(nullptr);
        put("{\"fault\":\"");
        put_escaped(what, length_of(what));
        put("\"}");
        return;
    }
    // `open` resets this count, so numbering starts afresh in each object. Text repeats the plain
    // "fault" key instead.
    int n = ++object_faults_[depth_];
    if (form_ == output_form::text || n == 1) {
        text("fault", what);
        return;
    }
    char key[16] = "fault_";
    std::size_t at = 6;
    char digits[10];
    std::size_t count = 0;
    for (; n > 0 && count < sizeof digits; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0)
        key[at++] = digits[--count];
    key[at] = '\0';
    text(key, what);
}

// Joins message and address into one string, such as "stream not aligned at 0x9fc02", so that
// counting, keys and lists are handled by `fault` alone.
void printer::fault_at(const char *what, std::uint64_t address) {
    char buffer[128];
    std::size_t n = 0;
    for (; what[n] != '\0' && n < sizeof buffer - 22; n++)
        buffer[n] = what[n];
    const char at[] = " at 0x";
    for (std::size_t i = 0; at[i] != '\0'; i++)
        buffer[n++] = at[i];
    int digits = 1;
    while (digits < 16 && (address >> (4 * digits)) != 0)
        digits++;
    for (int i = digits - 1; i >= 0; i--)
        buffer[n++] = "0123456789abcdef"[(address >> (4 * i)) & 0xF];
    buffer[n] = '\0';
    fault(buffer);
}

// Call it with just the outermost object open, since the count becomes a member of whatever level
// is current. The count and the verdict go out before the loop closes what is left, and JSON gets
// its newline after the last bracket.
void printer::finish() {
    decimal("faults", static_cast<std::uint64_t>(faults_));
    if (form_ == output_form::text)
        put(faults_ == 0 ? "handoff: well formed\n" : "handoff: MALFORMED\n");
    while (depth_ > 0)
        close();
    if (form_ == output_form::json)
        put("\n");
}

} // namespace handoff
