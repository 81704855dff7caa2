// The environment store: one doubly linked list of variables kept sorted by name.
#include "lib/libstand/environment.h"

#include "lib/libstand/stand.h"

namespace ldr {

// Keeps named variables in one linked list whose head is this pointer, null while the list is
// empty. Setting goes through env_set, which hands an existing variable to its set hook or stores
// the value itself, creating the record in sorted position when the name is new. Each record owns
// its name, while a flag says whether it also owns its value. Removal asks the unset hook first.
env_var *environment = nullptr;

env_var *env_lookup(const char *name) {
    for (env_var *v = environment; v != nullptr; v = v->next) {
        if (strcmp(v->name, name) == 0) {
            return v;
        }
    }
    return nullptr;
}

const char *getenv(const char *name) {
    const env_var *v = env_lookup(name);
    if (v == nullptr) {
        return nullptr;
    }
    // Null is returned only for an unknown name; a variable stored without a value reads as an
    // empty string.
    return v->value != nullptr ? v->value : "";
}

// Links a new record in before the first one whose name sorts after it.
static void insert_sorted(env_var *var) {
    env_var *prev = nullptr;
    env_var *at = environment;
    while (at != nullptr && strcmp(at->name, var->name) <= 0) {
        prev = at;
        at = at->next;
    }
    var->previous = prev;
    var->next = at;
    if (at != nullptr) {
        at->previous = var;
    }
    if (prev != nullptr) {
        prev->next = var;
    } else {
        environment = var;
    }
}

static env_var *create(const char *name, env_set_hook set_hook, env_unset_hook unset_hook) {
    auto *var = static_cast<env_var *>(malloc(sizeof(env_var)));
    if (var == nullptr) {
        return nullptr;
    }
    var->name = strdup(name);
    if (var->name == nullptr) {
        free(var);
        return nullptr;
    }
    var->flags = 0;
    var->value = nullptr;
    var->set_hook = set_hook;
    var->unset_hook = unset_hook;
    insert_sorted(var);
    return var;
}

// The hooks given here are attached only when the variable is created; an existing one keeps its
// own. Without ENV_VALUE_COPY the pointer itself is stored, so it must outlive its use here.
int env_set(const char *name, int flags, const void *value, env_set_hook set_hook,
            env_unset_hook unset_hook) {
    env_var *var = env_lookup(name);
    // A set hook replaces the whole store, so one that wants the value kept must call back with
    // ENV_SKIP_HOOK or it would be entered again.
    if (var != nullptr && var->set_hook != nullptr && (flags & ENV_SKIP_HOOK) == 0) {
        return var->set_hook(var, flags, value);
    }

    // The copy is made before the old value goes, so a variable can be set from its own text.
    char *new_value = static_cast<char *>(const_cast<void *>(value));
    bool owned = (flags & ENV_VALUE_OWNED) != 0;
    if ((flags & ENV_VALUE_COPY) != 0 && value != nullptr) {
        new_value = strdup(static_cast<const char *>(value));
        if (new_value == nullptr) {
            return ERR_NOMEM;
        }
        owned = true;
    }
    if (var == nullptr) {
        var = create(name, set_hook, unset_hook);
        if (var == nullptr) {
            // Only the copy made above is freed; a buffer the caller passed in stays the caller's
            // on failure.
            if ((flags & ENV_VALUE_COPY) != 0) {
                free(new_value);
            }
            return ERR_NOMEM;
        }
    }
    // Storing the same pointer again must not free it, or the variable would point at released
    // memory.
    if ((var->flags & ENV_VALUE_OWNED) != 0 && var->value != new_value) {
        free(var->value);
    }
    var->value = new_value;
    var->flags = owned ? ENV_VALUE_OWNED : 0;
    return 0;
}

int setenv(const char *name, const char *value, int overwrite) {
    if (overwrite == 0 && env_lookup(name) != nullptr) {
        return 0;
    }
    return env_set(name, ENV_VALUE_COPY, value, nullptr, nullptr);
}

int putenv(const char *text) {
    char *copy = strdup(text);
    if (copy == nullptr) {
        return ERR_NOMEM;
    }
    // Only the first '=' splits, so "a=b=c" sets a to "b=c"; without one the value stays null.
    char *value = strchr(copy, '=');
    if (value != nullptr) {
        *value++ = '\0';
    }
    int error = setenv(copy, value, 1);
    free(copy);
    return error;
}

int unsetenv(const char *name) {
    env_var *var = env_lookup(name);
    if (var == nullptr) {
        return ERR_NOENT;
    }
    // The hook runs while the record is still linked, so a refusal leaves the variable untouched.
    if (var->unset_hook != nullptr) {
        int error = var->unset_hook(var);
        if (error != 0) {
            return error;
        }
    }
    if (var->previous != nullptr) {
        var->previous->next = var->next;
    } else {
        environment = var->next;
    }
    if (var->next != nullptr) {
        var->next->previous = var->previous;
    }
    if ((var->flags & ENV_VALUE_OWNED) != 0) {
        free(var->value);
    }
    free(var->name);
    free(var);
    return 0;
}

int env_refuse_set(env_var *, int, const void *) {
    return ERR_PERM;
}

int env_refuse_unset(env_var *) {
    return ERR_PERM;
}

} // namespace ldr
