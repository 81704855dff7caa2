// The environment store: ordering, the set and unset rules, hooks, putenv's split.
#include "lib/libstand/environment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/libstand/stand.h"

namespace {

// Memory for the loader's own allocator, aligned so that the heap starts on a 16-byte boundary.
alignas(16) char arena[256 * 1024];

class environment : public testing::Test {
  protected:
    // The same arena is handed over again before each test, so a pointer got from the loader's
    // heap in one test must not be kept for another.
    void SetUp() override { ldr::set_heap(arena, arena + sizeof arena); }
};

// Follows the next links and checks each previous link on the way, so an insertion or removal that
// mends only one direction fails even when the order looks right. The first record must have a
// null previous link.
std::vector<std::string> names_in_order() {
    std::vector<std::string> names;
    const ldr::env_var *prev = nullptr;
    for (const ldr::env_var *v = ldr::environment; v != nullptr; v = v->next) {
        EXPECT_EQ(v->previous, prev) << v->name;
        names.emplace_back(v->name);
        prev = v;
    }
    return names;
}

// The byte 0xe9 is negative as a signed char and would sort first; compared unsigned it comes
// after the letters. "B" (0x42) precedes "_" (0x5f), which precedes "a" (0x61), and a prefix such
// as "a" comes before "ab".
TEST_F(environment, list_is_sorted_by_unsigned_bytes) {
    for (const char *name : {"b", "a", "c", "\xe9t\xe9", "B", "ab", "_"}) {
        ASSERT_EQ(ldr::setenv(name, "x", 1), 0);
    }
    EXPECT_EQ(names_in_order(),
              (std::vector<std::string>{"B", "_", "a", "ab", "b", "c", "\xe9t\xe9"}));
}

// Removes the first, a middle and the last of five records, then the remaining two, after which
// the list head itself must be null again.
TEST_F(environment, unset_relinks_head_middle_and_tail) {
    for (const char *name : {"a", "b", "c", "d", "e"}) {
        ASSERT_EQ(ldr::setenv(name, "x", 1), 0);
    }
    EXPECT_EQ(ldr::unsetenv("a"), 0);
    EXPECT_EQ(ldr::unsetenv("c"), 0);
    EXPECT_EQ(ldr::unsetenv("e"), 0);
    EXPECT_EQ(names_in_order(), (std::vector<std::string>{"b", "d"}));
    EXPECT_EQ(ldr::getenv("c"), nullptr);
    EXPECT_EQ(ldr::unsetenv("c"), ldr::ERR_NOENT);
    EXPECT_EQ(ldr::unsetenv("b"), 0);
    EXPECT_EQ(ldr::unsetenv("d"), 0);
    EXPECT_EQ(ldr::environment, nullptr);
}

TEST_F(environment, setenv_without_overwrite_keeps_the_value) {
    ASSERT_EQ(ldr::setenv("v", "old", 1), 0);
    // Keeping the old value counts as success, so the return value does not tell a caller whether
    // anything was stored.
    EXPECT_EQ(ldr::setenv("v", "new", 0), 0);
    EXPECT_STREQ(ldr::getenv("v"), "old");
    // The overwrite argument matters only for a variable that exists; a new one is created either
    // way.
    EXPECT_EQ(ldr::setenv("w", "fresh", 0), 0);
    EXPECT_STREQ(ldr::getenv("w"), "fresh");
    EXPECT_EQ(ldr::setenv("v", "new", 1), 0);
    EXPECT_STREQ(ldr::getenv("v"), "new");
}

TEST_F(environment, putenv_splits_at_the_first_equals) {
    struct {
        const char *text, *name, *value; // value null: the variable has no value
    } cases[] = {
        {"a=b", "a", "b"},
        {"two=x=y", "two", "x=y"},
        {"empty=", "empty", ""},
        {"bare", "bare", nullptr},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(ldr::putenv(c.text), 0) << c.text;
        // The record is looked at directly because getenv returns an empty string for both
        // "empty=" and "bare"; only the null value pointer tells them apart.
        const ldr::env_var *v = ldr::env_lookup(c.name);
        ASSERT_NE(v, nullptr) << c.text;
        if (c.value == nullptr) {
            EXPECT_EQ(v->value, nullptr) << c.text;
            EXPECT_STREQ(ldr::getenv(c.name), "") << "a valueless variable reads as empty";
        } else {
            EXPECT_STREQ(v->value, c.value) << c.text;
        }
    }
    // Null from getenv is kept for a variable that does not exist.
    EXPECT_EQ(ldr::getenv("missing"), nullptr);
}

TEST_F(environment, setting_from_its_own_value_keeps_the_text) {
    ASSERT_EQ(ldr::setenv("self", "same text", 1), 0);
    // The new value points into the text being replaced, so the store must take its copy before it
    // frees the old one.
    EXPECT_EQ(ldr::setenv("self", ldr::getenv("self"), 1), 0);
    EXPECT_STREQ(ldr::getenv("self"), "same text");
}

TEST_F(environment, value_ownership_follows_the_flags) {
    // The text comes from the loader's allocator because ownership passes to the store, which
    // later frees it there.
    char *mine = ldr::strdup("handed over");
    ASSERT_EQ(ldr::env_set("owned", ldr::ENV_VALUE_OWNED, mine, nullptr, nullptr), 0);
    EXPECT_EQ(ldr::getenv("owned"), mine) << "an owned value is stored, not copied";
    // Static storage does not come from the heap, so a record made with flags 0 must only point at
    // it and leave it alone when replaced or removed.
    static char outside[] = "borrowed";
    ASSERT_EQ(ldr::env_set("borrowed", 0, outside, nullptr, nullptr), 0);
    EXPECT_EQ(ldr::getenv("borrowed"), outside);
    ASSERT_EQ(ldr::env_set("copied", ldr::ENV_VALUE_COPY, outside, nullptr, nullptr), 0);
    // Comparing the pointer and then the text shows that the value is equal but lives elsewhere.
    EXPECT_NE(ldr::getenv("copied"), outside);
    EXPECT_STREQ(ldr::getenv("copied"), "borrowed");
    // Replacing and removing free only what the record owns (ASan reports any mistake).
    EXPECT_EQ(ldr::setenv("owned", "next", 1), 0);
    EXPECT_EQ(ldr::setenv("borrowed", "next", 1), 0);
    EXPECT_STREQ(outside, "borrowed");
    EXPECT_EQ(ldr::unsetenv("owned"), 0);
    EXPECT_EQ(ldr::unsetenv("borrowed"), 0);
    EXPECT_EQ(ldr::unsetenv("copied"), 0);
}

// A hook that accepts only values starting with 'y' and records how it was called.
int hook_calls;
int hook_flags;
// A set hook takes over the storing: it either returns an error, which the caller of setenv gets
// back, or stores the value itself. A null value is refused before its first character is read.
int yes_only(ldr::env_var *var, int flags, const void *value) {
    hook_calls++;
    hook_flags = flags;
    auto *text = static_cast<const char *>(value);
    if (text == nullptr || text[0] != 'y') {
        return ldr::ERR_INVAL;
    }
    // Without ENV_SKIP_HOOK this call would reach the hook again and recurse without end.
    return ldr::env_set(var->name, flags | ldr::ENV_SKIP_HOOK, value, nullptr, nullptr);
}

TEST_F(environment, set_hook_decides_every_set_after_creation) {
    // The counter is global, so it is reset to keep earlier calls out of the totals below.
    hook_calls = 0;
    // Creation stores the value without asking the hook.
    ASSERT_EQ(ldr::env_set("h", ldr::ENV_VALUE_COPY, "first", yes_only, nullptr), 0);
    EXPECT_EQ(hook_calls, 0);
    EXPECT_STREQ(ldr::getenv("h"), "first");

    EXPECT_EQ(ldr::setenv("h", "no", 1), ldr::ERR_INVAL);
    EXPECT_STREQ(ldr::getenv("h"), "first") << "a refusal leaves the old value";
    EXPECT_EQ(ldr::setenv("h", "yes", 1), 0);
    EXPECT_STREQ(ldr::getenv("h"), "yes");
    // The hook sees the flags as setenv passed them, before it adds ENV_SKIP_HOOK for its own
    // call.
    EXPECT_EQ(hook_flags, ldr::ENV_VALUE_COPY);
    EXPECT_EQ(ldr::putenv("h=nope"), ldr::ERR_INVAL);
    // The three calls are "no", "yes" and "nope"; the inner env_set that stored "yes" does not add
    // a fourth.
    EXPECT_EQ(hook_calls, 3);

    // With ENV_SKIP_HOOK even a value the hook would refuse is stored, and the call count stays at
    // 3.
    EXPECT_EQ(
        ldr::env_set("h", ldr::ENV_VALUE_COPY | ldr::ENV_SKIP_HOOK, "forced", nullptr, nullptr), 0);
    EXPECT_STREQ(ldr::getenv("h"), "forced");
    EXPECT_EQ(hook_calls, 3);
}

TEST_F(environment, hooks_are_taken_only_at_creation) {
    ASSERT_EQ(ldr::setenv("plain", "1", 1), 0);
    // The variable exists by now, so the refusing hooks passed here are ignored and both the later
    // set and the unset succeed.
    ASSERT_EQ(
        ldr::env_set("plain", ldr::ENV_VALUE_COPY, "2", ldr::env_refuse_set, ldr::env_refuse_unset),
        0);
    EXPECT_EQ(ldr::setenv("plain", "3", 1), 0) << "a later set adds no hook";
    EXPECT_STREQ(ldr::getenv("plain"), "3");
    EXPECT_EQ(ldr::unsetenv("plain"), 0);

    ASSERT_EQ(ldr::env_set("hooked", ldr::ENV_VALUE_COPY, "1", yes_only, nullptr), 0);
    // Passing null hooks changes the value to "2" but leaves yes_only in place, which is why "bad"
    // is still turned away.
    EXPECT_EQ(
        ldr::env_set("hooked", ldr::ENV_VALUE_COPY | ldr::ENV_SKIP_HOOK, "2", nullptr, nullptr), 0);
    EXPECT_EQ(ldr::setenv("hooked", "bad", 1), ldr::ERR_INVAL) << "nor removes one";
}

TEST_F(environment, refuse_hooks_guard_a_variable_for_good) {
    ASSERT_EQ(ldr::env_set("loaddev", ldr::ENV_VALUE_COPY, "disk0s1a:", ldr::env_refuse_set,
                           ldr::env_refuse_unset),
              0);
    EXPECT_EQ(ldr::setenv("loaddev", "cd0:", 1), ldr::ERR_PERM);
    EXPECT_EQ(ldr::putenv("loaddev=cd0:"), ldr::ERR_PERM);
    // With overwrite 0 an existing variable ends the call before the hook is asked, so even a
    // guarded variable reports success.
    EXPECT_EQ(ldr::setenv("loaddev", "cd0:", 0), 0) << "no overwrite asked, nothing refused";
    EXPECT_EQ(ldr::unsetenv("loaddev"), ldr::ERR_PERM);
    EXPECT_STREQ(ldr::getenv("loaddev"), "disk0s1a:");
}

int unset_calls;
// Returning 0 lets the removal go ahead. The lookup inside the hook shows that the record is still
// in the list at that moment.
int count_and_allow(ldr::env_var *var) {
    unset_calls++;
    EXPECT_NE(ldr::env_lookup(var->name), nullptr) << "the hook runs before the removal";
    return 0;
}

TEST_F(environment, unset_hook_runs_before_removal) {
    unset_calls = 0;
    ASSERT_EQ(ldr::env_set("u", ldr::ENV_VALUE_COPY, "1", nullptr, count_and_allow), 0);
    EXPECT_EQ(ldr::unsetenv("u"), 0);
    EXPECT_EQ(unset_calls, 1);
    EXPECT_EQ(ldr::env_lookup("u"), nullptr);
}

} // namespace
