// The environment: the loader's one store of named settings, a list sorted by name that every
// part reads and writes, that show prints and that the kernel finally receives.
#pragma once

#include <cstdint>

namespace ldr {

// Flags of a set.
inline constexpr int ENV_VALUE_OWNED = 0x1; // the caller's allocation passes to the record
inline constexpr int ENV_VALUE_COPY = 0x2;  // the record stores a copy of its own
inline constexpr int ENV_SKIP_HOOK = 0x4;   // store without calling the set hook

struct env_var;

// A set hook decides a set in place of the plain store; one that accepts stores the value
// itself with env_set(name, flags | ENV_SKIP_HOOK, value, ...). An unset hook runs before a
// removal and refuses it with a non-zero result.
using env_set_hook = int (*)(env_var *var, int flags, const void *value);
using env_unset_hook = int (*)(env_var *var);

struct env_var {
    char *name;
    std::uint32_t flags; // ENV_VALUE_OWNED when the record owns its value
    char *value;         // null for a variable without a value
    env_set_hook set_hook;
    env_unset_hook unset_hook;
    env_var *next;
    env_var *previous;
};

// The first variable of the list, in ascending byte order of names; null when empty.
extern env_var *environment;

[[nodiscard]] env_var *env_lookup(const char *name);

// Null when there is no such variable, "" when it has no value; the text belongs to the record.
[[nodiscard]] const char *getenv(const char *name);

// The full setter. Hooks are taken only when the variable is created. Result 0, the set hook's
// result, or ERR_NOMEM (nothing changed) when a record or a copy cannot be had.
[[nodiscard]] int env_set(const char *name, int flags, const void *value, env_set_hook set_hook,
                          env_unset_hook unset_hook);

// Sets a copy of `value` (null for none), keeping any hooks; with overwrite 0 an existing
// variable is left alone and the result is 0.
[[nodiscard]] int setenv(const char *name, const char *value, int overwrite);

// Sets from "name=value", split at the first '='; a text without '=' is a name without a value.
[[nodiscard]] int putenv(const char *text);

// ERR_NOENT when missing; the unset hook's refusal, or 0 once the variable is gone.
[[nodiscard]] int unsetenv(const char *name);

// Stock hooks for a variable that may never be changed or removed: both answer ERR_PERM.
int env_refuse_set(env_var *var, int flags, const void *value);
int env_refuse_unset(env_var *var);

} // namespace ldr
