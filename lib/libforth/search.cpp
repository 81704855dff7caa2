// The search order: word lists, vocabularies, and finding a name the way the text interpreter
// does.
#include "lib/libforth/forth_impl.h"
#include "lib/libstand/stand.h"

namespace ldr::forth {

namespace {

// Keeps the search order and the list that receives definitions, and looks names up in them. Both
// live in the system, so a change made through one VM holds for the others on that system. The
// order is an array whose last used entry, order[order_count - 1], is its top; get-order,
// set-order, also, previous and vocabularies agree on that. Word list ids coming from the stack
// are addresses and pass through as_wordlist before use.
constexpr ucell WORDLIST_BUCKETS = 32;

cell as_cell(const void *p) {
    return reinterpret_cast<cell>(p);
}

// The word list x identifies; a value that names none would leave every search reading
// garbage, so it is refused (THROW_ARGUMENT_TYPE_MISMATCH).
wordlist *as_wordlist(vm &v, cell x) {
    // Compares addresses along the chain of known lists, so x itself is never followed as a
    // pointer until it has matched one.
    for (wordlist *wl = v.sys->wordlists; wl != nullptr; wl = wl->all_link) {
        if (as_cell(wl) == x)
            return wl;
    }
    raise(v, THROW_ARGUMENT_TYPE_MISMATCH);
    return nullptr;
}

// The result of a search: xt and 1 (immediate) or -1, replacing what was searched for.
void push_found(vm &v, const word *w) {
    push_cell(v, as_cell(w));
    push_cell(v, (w->flags & WORD_IMMEDIATE) ? 1 : -1);
}

void find(vm &v) {
    // Asks for the room the successful case needs, two cells for one, before it is known whether
    // the name exists.
    if (!need(v, 1, 2))
        return;
    // The counted string at any address, 0 included: its name follows the count byte.
    auto counted = static_cast<ucell>(top(v));
    word *w = find_word(*v.sys, reinterpret_cast<const char *>(counted + 1),
                        static_cast<std::size_t>(load_byte(top(v))));
    // On failure the string's address stays under the 0; only a found word replaces it.
    if (w == nullptr) {
        push_cell(v, 0);
        return;
    }
    pop_cell(v);
    push_found(v, w);
}

void search_wordlist_(vm &v) {
    if (!need(v, 3))
        return;
    // Looks at the id without popping it, so a refused one leaves all three arguments on the
    // stack.
    const wordlist *wl = as_wordlist(v, top(v));
    if (wl == nullptr)
        return;
    pop_cell(v);
    cell length = pop_cell(v);
    auto *name = reinterpret_cast<const char *>(pop_cell(v));
    // A length of zero or less counts as not found, which also keeps a negative one out of the
    // cast. Unlike find, a failure leaves only the 0.
    word *w = length > 0 ? search_wordlist(wl, name, static_cast<std::size_t>(length),
                                           name_hash(name, static_cast<std::size_t>(length)))
                         : nullptr;
    if (w == nullptr)
        push_cell(v, 0);
    else
        push_found(v, w);
}

void forth_wordlist(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, as_cell(v.sys->forth_wordlist));
}

void get_order(vm &v) {
    system &sys = *v.sys;
    if (!need(v, 0, sys.order_count + 1))
        return;
    // Pushes from the bottom, so for an order of A and B with B on top the stack gets A B 2.
    // set-order takes the same layout back.
    for (int i = 0; i < sys.order_count; i++)
        push_cell(v, as_cell(sys.order[i]));
    push_cell(v, sys.order_count);
}

void set_order(vm &v) {
    system &sys = *v.sys;
    if (!need(v, 1))
        return;
    cell n = pop_cell(v);
    // -1 asks for the minimum order, the same one that only sets.
    if (n == -1) {
        sys.order[0] = sys.forth_wordlist;
        sys.order_count = 1;
        return;
    }
    if (n < 0 || n > MAX_ORDER) {
        raise(v, THROW_SEARCH_ORDER_OVERFLOW);
        return;
    }
    // The range test above comes first, so n is known to fit the int. A count of 0 is allowed and
    // empties the order.
    if (!need(v, static_cast<int>(n)))
        return;
    // Every id is checked before any is popped or stored, so one bad id leaves the old order
    // whole. Only the count is gone from the stack by then.
    for (cell i = 0; i < n; i++) {
        if (as_wordlist(v, v.sp[-i]) == nullptr)
            return;
    }
    // Runs downward because the topmost cell belongs at the highest index: from A B 2, B goes to
    // order[1] and A to order[0].
    for (cell i = n - 1; i >= 0; i--)
        sys.order[i] = reinterpret_cast<wordlist *>(pop_cell(v));
    sys.order_count = static_cast<int>(n);
}

void get_current(vm &v) {
    if (need(v, 0, 1))
        push_cell(v, as_cell(v.sys->current));
}

void set_current(vm &v) {
    if (!need(v, 1))
        return;
    wordlist *wl = as_wordlist(v, top(v));
    if (wl != nullptr) {
        pop_cell(v);
        v.sys->current = wl;
    }
}

// The new list has no name and is not put in the order; its id on the stack is how a program
// reaches it.
void wordlist_(vm &v) {
    if (!need(v, 0, 1))
        return;
    wordlist *wl = make_wordlist(v, WORDLIST_BUCKETS);
    if (wl != nullptr)
        push_cell(v, as_cell(wl));
}

// New definitions go to the list on top of the order. With an empty order the current list stays
// as it was.
void definitions(vm &v) {
    system &sys = *v.sys;
    if (sys.order_count > 0)
        sys.current = sys.order[sys.order_count - 1];
}

// An empty order gains one entry, so that there is a top to replace; otherwise the depth does not
// change.
void replace_top(system &sys, wordlist *wl) {
    if (sys.order_count == 0)
        sys.order_count = 1;
    sys.order[sys.order_count - 1] = wl;
}

// All vocabularies share this function. The running word tells them apart: its first body cell
// holds the list that vocabulary stored there.
void vocabulary_action(vm &v) {
    auto *wl = reinterpret_cast<wordlist *>(v.running->body()[0]);
    replace_top(*v.sys, wl);
}

void vocabulary(vm &v) {
    word *w = create_named(v, OP_NATIVE);
    // The 0 claims the body cell for the list's address, which is filled in at the end once the
    // list exists.
    if (w == nullptr || !comma(v, 0))
        return;
    // Replaces the action of the new native word, the same field add_builtins fills for the kit's
    // words.
    w->param = reinterpret_cast<cell>(&vocabulary_action);
    wordlist *wl = make_wordlist(v, WORDLIST_BUCKETS);
    if (wl == nullptr)
        return;
    // Links the list back to its word, so that order can print the vocabulary's name.
    wl->named_by = w;
    w->body()[0] = as_cell(wl);
}

void also(vm &v) {
    system &sys = *v.sys;
    // Duplicating the top needs a free entry. With an empty order there is nothing to duplicate
    // and the word does nothing.
    if (sys.order_count >= MAX_ORDER) {
        raise(v, THROW_SEARCH_ORDER_OVERFLOW);
        return;
    }
    if (sys.order_count > 0) {
        sys.order[sys.order_count] = sys.order[sys.order_count - 1];
        sys.order_count++;
    }
}

void only(vm &v) {
    v.sys->order[0] = v.sys->forth_wordlist;
    v.sys->order_count = 1;
}

// May remove the last entry and leave the order empty; replace_top and definitions both allow for
// that.
void previous(vm &v) {
    if (v.sys->order_count == 0)
        raise(v, THROW_SEARCH_ORDER_UNDERFLOW);
    else
        v.sys->order_count--;
}

void forth(vm &v) {
    replace_top(*v.sys, v.sys->forth_wordlist);
}

// Uses the vocabulary's name if there is one, then the fixed name of the main list, and for
// unnamed lists the address in hex, which matches the id a program holds.
void print_wordlist_name(vm &v, const wordlist *wl) {
    if (wl->named_by != nullptr) {
        output_text(v, wl->named_by->name, wl->named_by->length);
    } else if (wl == v.sys->forth_wordlist) {
        output_text(v, "forth", 5);
    } else {
        char text[24];
        ldr::snprintf(text, sizeof text, "wordlist-%lx",
                      static_cast<unsigned long>(reinterpret_cast<ucell>(wl)));
        text_out(v, text, false);
    }
}

void order(vm &v) {
    const system &sys = *v.sys;
    output_text(v, "Search order:", 13);
    // Prints from the top down, the reverse of the sequence in which get-order pushes.
    for (int i = sys.order_count - 1; i >= 0; i--) {
        output_text(v, " ", 1);
        print_wordlist_name(v, sys.order[i]);
    }
    output_text(v, "\nCompilation: ", 14);
    print_wordlist_name(v, sys.current);
    output_text(v, "\n", 1);
}

constexpr builtin ROWS[] = {
    {"find", OP_NATIVE, 0, find},
    {"search-wordlist", OP_NATIVE, 0, search_wordlist_},
    {"forth-wordlist", OP_NATIVE, 0, forth_wordlist},
    {"get-order", OP_NATIVE, 0, get_order},
    {"set-order", OP_NATIVE, 0, set_order},
    {"get-current", OP_NATIVE, 0, get_current},
    {"set-current", OP_NATIVE, 0, set_current},
    {"wordlist", OP_NATIVE, 0, wordlist_},
    {"definitions", OP_NATIVE, 0, definitions},
    {"vocabulary", OP_NATIVE, 0, vocabulary},
    {"also", OP_NATIVE, 0, also},
    {"only", OP_NATIVE, 0, only},
    {"previous", OP_NATIVE, 0, previous},
    {"forth", OP_NATIVE, 0, forth},
    {"order", OP_NATIVE, 0, order},
};

} // namespace

const builtin_table SEARCH_WORDS = table_of(ROWS);

} // namespace ldr::forth
