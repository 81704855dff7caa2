// The Forth kit as its host sees it: result codes, primitives, the environment, the stack and
// error operations, dictionary growth, and the commands-as-words pattern of the loader's bridge.
#include "tests/unit/forth_test_support.h"

#include <string>

namespace {

// One script and what the host must see: `code` is what running the text returns and `output` is
// compared in full, so an empty string means nothing may be printed. `why` only labels a failure.
struct result_case {
    const char *text;
    forth::cell code;
    const char *output;
    const char *why;
};

// The rows run in order on one VM, so a definition made by one row is still there for the next;
// the second `t` simply hides the first.
const result_case RESULT_CASES[] = {
    {"1 2 + drop", forth::RESULT_OUT_OF_TEXT, "", "a line that runs to its end"},
    {"0 throw", forth::RESULT_OUT_OF_TEXT, "", "throwing zero is no throw"},
    {"bye", forth::RESULT_BYE, "", "the user leaves"},
    {"abort", forth::THROW_ABORT, "", "abort prints nothing itself"},
    {": t abort\" gone wrong\" ; 1 t", forth::THROW_ABORT_QUOTE, "gone wrong\n",
     "abort\" prints its text"},
    {": t abort\" never\" ; 0 t", forth::RESULT_OUT_OF_TEXT, "", "abort\" with a false flag"},
    {"quit", forth::THROW_QUIT, "", "quit"},
    {"42 throw", 42, "", "a value thrown by a script is the host's"},
#if INTPTR_MAX > INT32_MAX // 64-bit cells: tests/CMakeLists.txt runs the kit's tests so too
    {"4294967039 throw", 4294967039, "", "the whole cell, not its low 32 bits (-257)"},
    {"4294967296 throw", 4294967296, "", "the whole cell, not its low 32 bits (0)"},
#endif
    {"s\" 7 throw\" evaluate", 7, "", "a throw inside evaluate"},
    {"nosuchword", forth::RESULT_ERROR_EXIT, "Error: unknown word: nosuchword\n",
     "an unknown word"},
    {"1 0 /", forth::RESULT_ERROR_EXIT, "Error: division by zero\n", "division by zero"},
    {"drop", forth::RESULT_ERROR_EXIT, "Error: stack underflow\n", "stack underflow"},
    {"-4 throw", forth::RESULT_ERROR_EXIT, "Error: stack underflow\n",
     "a system code gets its standard text"},
    {"-77 throw", forth::RESULT_ERROR_EXIT, "Error: exception -77\n",
     "a system code without a text"},
};

// After each row a plain sum runs on the same VM, which shows that neither a throw nor an error
// leaves it stuck. `output()` returns only what was printed since its last call, so the second
// comparison sees "3 " without the row's own message.
TEST_F(forth_kit, result_codes_and_messages) {
    for (const result_case &c : RESULT_CASES) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(run(c.text), c.code);
        EXPECT_EQ(output(), c.output);
        EXPECT_EQ(run("1 2 + ."), forth::RESULT_OUT_OF_TEXT) << "still usable";
        EXPECT_EQ(output(), "3 ");
    }
}

// The unknown word drops 1 2 3 along with the rest of the text. `quit` also abandons the text, so
// the final 3 is never pushed, but the 1 and 2 before it survive.
TEST_F(forth_kit, an_error_empties_the_stack_but_quit_keeps_it) {
    run("1 2 3 nosuch");
    EXPECT_TRUE(stack().empty());
    output();
    run("1 2 quit 3");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 2}));
}

// Host words of the tests: twice ( n -- 2n ), name ( -- ) prints the running word's name,
// fails ( -- ) throws the way a loader word that ran out of memory does, bulge pushes more than
// the stack holds, late ( -- ) immediate pushes 99.
void twice(forth::vm &v) {
    // The arguments are the cells the word takes and the cells it leaves. The pop must stay behind
    // this check: on an empty stack it is the check that raises the underflow error.
    if (forth::check_stack(v, 1, 1))
        forth::push(v, 2 * forth::pop(v));
}

// The same function is registered under two names, so it can't know its name at compile time; it
// asks the VM which word is running. The text goes out with an explicit length and no trailing
// blank, hence "first-namesecond-name" in the test below.
void name(forth::vm &v) {
    std::size_t length;
    const char *text = forth::word_name(*forth::running_word(v), &length);
    forth::type(v, text, length);
}

void fails(forth::vm &v) {
    forth::throw_error(v, "Error: out of memory");
}

// Takes nothing but asks for room for 2000 cells, which is more than the test stack has, so the
// overflow error comes before the push.
void bulge(forth::vm &v) {
    if (forth::check_stack(v, 0, 2000))
        forth::push(v, 1);
}

void late(forth::vm &v) {
    forth::push(v, 99);
}

void add_test_words(forth::system &sys, void *) {
    forth::add_primitive(sys, "twice", twice, 0);
    forth::add_primitive(sys, "first-name", name, 0);
    forth::add_primitive(sys, "second-name", name, 0);
    forth::add_primitive(sys, "fails", fails, 0);
    forth::add_primitive(sys, "bulge", bulge, 0);
    forth::add_primitive(sys, "late", late, forth::WORD_IMMEDIATE);
    // The two constants differ in value only. A query for a constant set to 0 still succeeds,
    // which a script can tell apart from a name that was never set.
    forth::set_env_constant(sys, "arch-i386", -1);
    forth::set_env_constant(sys, "arch-ia64", 0);
}

class forth_host : public forth_kit {
  protected:
    // The system with the host words is made after the base set-up, so the tests of this class run
    // on the VM built here, with 10000 cells and `add_test_words` applied.
    void SetUp() override {
        forth_kit::SetUp();
        make(10000, add_test_words);
    }
};

TEST_F(forth_host, primitives_run_interpreted_and_compiled) {
    EXPECT_EQ(run("21 twice ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(run(": quad twice twice ; 3 quad ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "42 12 ");
    EXPECT_EQ(run("first-name second-name"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "first-namesecond-name");
}

TEST_F(forth_host, an_immediate_primitive_runs_while_compiling) {
    // `late` runs while `f` is being compiled and leaves 99 on the stack; `literal` takes it from
    // there and compiles it into `f`. Without the immediate flag `late` would be compiled instead,
    // and `literal` would find no value to take.
    run(": f late literal ; f");
    EXPECT_EQ(stack(), std::vector<forth::cell>{99});
}

TEST_F(forth_host, the_stack_check_throws_its_messages) {
    EXPECT_EQ(run("twice"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: stack underflow\n");
    EXPECT_EQ(run("bulge"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: stack overflow\n");
    EXPECT_TRUE(stack().empty());
}

TEST_F(forth_host, the_error_throw_prints_once_and_can_be_caught) {
    EXPECT_EQ(run("1 fails 2"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: out of memory\n");
    // The message is printed when the error is thrown, not when it reaches the host, so it appears
    // even though `catch` takes the throw. `catch` then leaves the code -260 for the script to
    // print.
    EXPECT_EQ(run("' fails catch ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "Error: out of memory\n-260 ");
}

TEST_F(forth_host, environment_constants) {
    run("s\" arch-i386\" environment? s\" arch-ia64\" environment? s\" arch-powerpc\" "
        "environment?");
    // A known name gives its value and then true, an unknown one a single 0: -1 -1 for arch-i386,
    // 0 -1 for arch-ia64, 0 for arch-powerpc, five cells in all.
    EXPECT_EQ(stack(), (std::vector<forth::cell>{-1, -1, 0, -1, 0}));
}

TEST_F(forth_kit, the_standard_environment_queries) {
    // Adding 1 to the largest single number wraps to a negative one, so `0<` gives -1. The largest
    // double has its high cell on top: that one must be positive, and the low cell below it must
    // have all bits set, which equals -1.
    run("s\" /COUNTED-STRING\" environment? s\" max-n\" environment? drop 1+ 0< "
        "s\" max-d\" environment? drop 0> swap -1 = and");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{255, -1, -1, -1})) << "case is ignored";
}

TEST_F(forth_kit, stack_operations) {
    forth::push(*v, 10);
    forth::push(*v, 20);
    forth::push(*v, 30);
    EXPECT_EQ(forth::stack_depth(*v), 3);
    // `fetch` counts from the top, starting at 0, and removes nothing: index 0 is 30 and index 2
    // is 10. After the pop, the text run below adds the 10 and 20 pushed from C++.
    EXPECT_EQ(forth::fetch(*v, 0), 30);
    EXPECT_EQ(forth::fetch(*v, 2), 10);
    EXPECT_EQ(forth::pop(*v), 30);
    EXPECT_TRUE(forth::check_stack(*v, 2, 5));
    run("+ .");
    EXPECT_EQ(output(), "30 ");
}

struct number_case {
    forth::cell value;
    unsigned base;
    const char *text;
};

TEST_F(forth_kit, signed_number_to_text) {
    const number_case cases[] = {
        {0, 10, "0"},  {-1, 10, "-1"}, {255, 16, "FF"}, {-255, 16, "-FF"},
        {5, 2, "101"}, {35, 36, "Z"},  {-7, 8, "-7"},   {123456789, 10, "123456789"},
    };
    // Room for the longest result: a 64-bit cell in base 2 takes 64 digits, a sign and the
    // terminating zero.
    char text[80];
    for (const number_case &c : cases)
        EXPECT_STREQ(forth::number_to_text(c.value, c.base, text, sizeof text), c.text);
    // The lowest cell has no positive counterpart, so a conversion that just negates its argument
    // would overflow here. The expected text comes from the standard library instead.
    std::string lowest = std::to_string(static_cast<long long>(PTRDIFF_MIN));
    EXPECT_EQ(forth::number_to_text(PTRDIFF_MIN, 10, text, sizeof text), lowest);
}

TEST_F(forth_kit, the_dictionary_has_the_cells_asked_for) {
    EXPECT_EQ(forth::free_cells(*sys), 10000u);
    run("unused");
    // `unused` answers in bytes while `free_cells` counts cells, hence the factor.
    EXPECT_EQ(stack().back(), static_cast<forth::cell>(10000 * sizeof(forth::cell)));
    run(": x 1 2 3 ;");
    EXPECT_LT(forth::free_cells(*sys), 10000u);
}

// The 1700 cells are taken from the first area and leave under 300 of its 2000, below the
// threshold of 500. Nothing grows yet; the next definition, `after`, starts a fresh area of 4000
// cells. The free count then lies just under 4000, so the old remainder is not added to it. `big`
// stays readable in the first area: 42 + 1 gives 43.
TEST_F(forth_kit, the_dictionary_grows_at_a_new_definition) {
    make(2000);
    *forth::dict_threshold(*sys) = 500;
    *forth::dict_increase(*sys) = 4000;
    EXPECT_EQ(run("create big 1700 cells allot  42 big !"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_LT(forth::free_cells(*sys), 500u);
    EXPECT_EQ(run(": after big @ 1+ ; after ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "43 ");
    EXPECT_GT(forth::free_cells(*sys), 3900u);
    EXPECT_LT(forth::free_cells(*sys), 4000u);
}

// `late` is the definition that triggers the growth, so the marker and `late` lie in different
// areas. Running `back` must return to the first area and also give back the 1700 cells of `big`.
// `early` was defined before the marker and survives.
TEST_F(forth_kit, a_marker_takes_back_a_grown_dictionary) {
    make(2000);
    *forth::dict_threshold(*sys) = 500;
    *forth::dict_increase(*sys) = 4000;
    run(": early 7 ; marker back  create big 1700 cells allot  : late 8 ;");
    forth::ucell grown = forth::free_cells(*sys);
    EXPECT_GT(grown, 3900u);
    run("back");
    EXPECT_GT(forth::free_cells(*sys), 1700u) << "back in the first area";
    EXPECT_LT(forth::free_cells(*sys), 2000u);
    EXPECT_EQ(run("late"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: unknown word: late\n");
    EXPECT_EQ(run("early ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "7 ");
}

// No threshold or increase is set here. The allotment just fits and leaves fewer than 10 cells,
// too few for a definition with nine numbers. The error must leave the VM able to interpret.
TEST_F(forth_kit, without_growth_a_full_dictionary_is_an_error) {
    make(2000);
    EXPECT_EQ(run("create big 1990 cells allot"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(run(": after 1 2 3 4 5 6 7 8 9 ;"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: dictionary overflow\n");
    EXPECT_EQ(run("1 2 + ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "3 ");
}

// rest ( -- n ): takes the rest of the line the way the loader's command word does.
std::string rest_taken;

// `in.in` is the index of the next unread character. Moving it to the end of the line is what
// keeps the interpreter from running the text just taken; a newline or zero byte ends the line
// before `length` does.
void rest(forth::vm &v) {
    forth::input_buffer &in = forth::input(v);
    forth::cell i = in.in;
    while (i < in.length && in.text[i] != '\0' && in.text[i] != '\n')
        i++;
    rest_taken.assign(in.text + in.in, static_cast<std::size_t>(i - in.in));
    forth::push(v, i - in.in);
    in.in = i;
}

TEST_F(forth_kit, a_primitive_reads_the_rest_of_the_line) {
    forth::add_primitive(*sys, "rest", rest, 0);
    EXPECT_EQ(run("rest hello world"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(rest_taken, "hello world");
    EXPECT_EQ(stack(), std::vector<forth::cell>{11});
}

TEST_F(forth_kit, the_source_identifier) {
    forth::source_id(*v) = 5;
    // `evaluate` makes the source -1 while its string runs and puts the host's 5 back afterwards.
    run("source-id . s\" source-id .\" evaluate source-id .");
    EXPECT_EQ(output(), "5 -1 5 ");
}

// The loader's bridge, in small: raw command words in a vocabulary, immediate wrappers made
// by builtin: in forth, and a command that reads its arguments from the line or the stack.
std::string command_line;

// The top cell is a flag. Nonzero means a compiled call: below it lie a count and that many texts,
// each as address and length with the length on top. Zero means the arguments are the rest of the
// input line, which is then marked as read. The result pushed, 1 if the command line contains
// "fail" and 0 otherwise, goes to `throw` in the wrapper.
void command(forth::vm &v) {
    std::size_t length;
    const char *text = forth::word_name(*forth::running_word(v), &length);
    command_line.assign(text, length);
    if (forth::pop(v) != 0) {
        for (forth::cell n = forth::pop(v); n > 0; n--) {
            auto size = static_cast<std::size_t>(forth::pop(v));
            auto *arg = reinterpret_cast<const char *>(forth::pop(v));
            command_line += ' ';
            command_line.append(arg, size);
        }
    } else {
        forth::input_buffer &in = forth::input(v);
        forth::cell i = in.in;
        while (i < in.length && in.text[i] != '\0' && in.text[i] != '\n')
            i++;
        if (i > in.in)
            command_line += ' ' + std::string(in.text + in.in, static_cast<std::size_t>(i - in.in));
        in.in = i;
    }
    forth::push(v, command_line.find("fail") != std::string::npos ? 1 : 0);
}

class forth_bridge : public forth_kit {
  protected:
    void SetUp() override {
        forth_kit::SetUp();
        ASSERT_EQ(run("vocabulary builtins also builtins definitions"), forth::RESULT_OUT_OF_TEXT);
        // `'` reads the name to find the raw word, then `>in` is set back so that `create` reads
        // the same name again for the wrapper, which stores the raw word's token. When compiling,
        // the wrapper compiles a literal 1, the raw word and `throw`; when interpreting, it passes
        // 0 and executes the raw word at once. It must be immediate to make that choice itself.
        ASSERT_EQ(run(": builtin: >in @ ' swap >in ! create , immediate does> state @ if 1 "
                      "postpone literal @ compile, postpone throw else 0 swap @ execute throw "
                      "then ; "),
                  forth::RESULT_OUT_OF_TEXT);
        // The order matters. The raw word is added while `builtins` takes new definitions. Then
        // `forth` takes them but `builtins` is searched first, so `builtin:` finds the raw word
        // and puts the wrapper of the same name into `forth`. The last step switches back for the
        // next name.
        for (const char *name : {"echo", "ls"}) {
            forth::add_primitive(*sys, name, command, 0);
            ASSERT_EQ(run("forth definitions builtins"), forth::RESULT_OUT_OF_TEXT);
            ASSERT_EQ(run(("builtin: " + std::string(name)).c_str()), forth::RESULT_OUT_OF_TEXT);
            ASSERT_EQ(run("builtins definitions"), forth::RESULT_OUT_OF_TEXT);
        }
        ASSERT_EQ(run("only forth definitions"), forth::RESULT_OUT_OF_TEXT);
        ASSERT_EQ(output(), "");
    }
};

TEST_F(forth_bridge, an_interpreted_command_takes_the_rest_of_the_line) {
    EXPECT_EQ(run("ls /boot 1 2 +"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(command_line, "ls /boot 1 2 +");
    EXPECT_TRUE(stack().empty()) << "the rest is not interpreted";
    EXPECT_EQ(run("ls"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(command_line, "ls");
}

TEST_F(forth_bridge, a_compiled_command_takes_its_texts_topmost_first) {
    // At run time the stack holds a, b, the count 2 and the flag 1. The command pops from the top,
    // so b comes before a.
    EXPECT_EQ(run(": t s\" a\" s\" b\" 2 echo ; t"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(command_line, "echo b a");
    EXPECT_EQ(run(": none 0 echo ; none"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(command_line, "echo");
    EXPECT_TRUE(stack().empty());
}

TEST_F(forth_bridge, a_failing_command_throws_its_result) {
    EXPECT_EQ(run("echo fail now"), 1);
    // The command's result 1 is thrown before the 5 is reached, and `catch` hands that 1 to the
    // script.
    EXPECT_EQ(run(": tf s\" fail\" 1 echo 5 ; ' tf catch ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "1 ");
}

TEST_F(forth_bridge, the_raw_words_stay_in_their_vocabulary) {
    // The first `'` finds the raw word, the second, after `previous`, the wrapper. Their tokens
    // differ, so the comparison prints true.
    run("also builtins ' echo previous ' echo <> .");
    EXPECT_EQ(output(), "-1 ");
}

// inner ( -- ): runs two texts on the VM from inside a word, as loading a file does.
forth::cell inner_codes[2];

void inner(forth::vm &v) {
    inner_codes[0] = forth::exec(v, ": five 5 ; five five +");
    inner_codes[1] = forth::exec(v, "nosuch");
}

// The nested texts share the stack with the line that called `inner`: five five + leaves 10 there.
// The failure of the second text is only returned as a code; unlike an error in the outer text, it
// neither empties the stack nor stops the line, so the 2 is still pushed.
TEST_F(forth_kit, a_word_may_run_text_on_the_vm) {
    forth::add_primitive(*sys, "inner", inner, 0);
    EXPECT_EQ(run("1 inner 2"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(inner_codes[0], forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(inner_codes[1], forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: unknown word: nosuch\n");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 10, 2}));
}

TEST_F(forth_kit, a_definition_spans_texts) {
    EXPECT_EQ(run(": sq"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_TRUE(forth::compiling(*v));
    EXPECT_EQ(run("dup * ;"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_FALSE(forth::compiling(*v));
    run("7 sq .");
    EXPECT_EQ(output(), "49 ");
}

// Ending the input drops the open definition: the VM leaves compile state and `half` can't be
// found. A second call has nothing left to report.
TEST_F(forth_kit, the_end_of_input_reports_an_open_definition) {
    run(": half 2 /");
    EXPECT_EQ(forth::end_input(*v), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: unterminated definition\n");
    EXPECT_FALSE(forth::compiling(*v));
    EXPECT_EQ(run("half"), forth::RESULT_ERROR_EXIT);
    output();
    EXPECT_EQ(forth::end_input(*v), forth::RESULT_OUT_OF_TEXT);
}

// Skipping continues from text to text. The inner [if] on the third line is counted while being
// skipped, so its [else] and [then] don't end the outer one, and only 2 and 3 are printed. Ending
// the input also ends the skipping, so the later "4 ." runs.
TEST_F(forth_kit, a_conditional_spans_texts) {
    for (const char *line :
         {"0 [if]", "1 .", "  [if] 9 . [else] 8 . [then]", "[else] 2 .", "[then] 3 ."})
        EXPECT_EQ(run(line), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "2 3 ");
    run("0 [if] 1");
    EXPECT_EQ(forth::end_input(*v), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: unterminated [if]\n");
    run("4 .");
    EXPECT_EQ(output(), "4 ");
}

// With a file as source, the comment stays open over three lines and only 1 and 3 are pushed. With
// source 0 it ends with its line, so the 5 runs.
TEST_F(forth_kit, a_comment_spans_lines_of_a_file_only) {
    forth::source_id(*v) = 3;
    for (const char *line : {"1 ( start", "still the comment 2", ") 3"})
        run(line);
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 3}));
    forth::source_id(*v) = 0;
    run("4 ( to the end of this line");
    run("5");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 3, 4, 5}));
}

// Each change of `source_id` stands for moving on to another input. The comment opened under 3
// must not swallow the 2, nor the [if] opened under 4 the 5; the 3 is skipped because it still
// belongs to that [if]'s own text.
TEST_F(forth_kit, an_open_comment_or_conditional_ends_with_its_source) {
    forth::source_id(*v) = 3;
    run("1 ( never closed in this file");
    forth::source_id(*v) = 0;
    run("2");
    forth::source_id(*v) = 4;
    run("0 [if] 3");
    forth::source_id(*v) = -1;
    run("");
    forth::source_id(*v) = 0;
    run("5");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 2, 5}));
}

} // namespace
