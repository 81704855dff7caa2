// Bad Forth input: each case gives the kit's message and leaves a system that still works, with
// nothing of a broken definition left behind.
#include "tests/unit/forth_test_support.h"

namespace {

// The message is stored without its newline, which the test adds.
struct bad_case {
    const char *text;
    const char *message;
};

// Many rows hit the same check from different sides: some underflows are tried both interpreted
// and compiled, as with "2 *". In "0 1 1 um/mod" the high cell 1 is not below the divisor 1, so
// the quotient cannot fit. In the long row the first #s uses up the number, and each later one
// adds a single 0 until the buffer is full. With base 0 the digit 5 is no longer a number, so it
// is looked up as a word.
const bad_case BAD_CASES[] = {
    {"nosuch", "Error: unknown word: nosuch"},
    {"' nosuch", "Error: unknown word: nosuch"},
    {": f recurse ; f", "Error: return stack overflow"},
    {": f s\" f\" evaluate ; f", "Error: return stack overflow"},
    {": f begin 1 again ; f", "Error: stack overflow"},
    {": f begin 1 >r again ; f", "Error: return stack overflow"},
    {": f begin drop drop 0 again ; f", "Error: stack underflow"},
    {"drop", "Error: stack underflow"},
    {"5 pick", "Error: stack underflow"},
    {"1 2 3 10 roll", "Error: stack underflow"},
    {"1 0 /", "Error: division by zero"},
    {"1 0 mod", "Error: division by zero"},
    {"1 0 0 um/mod", "Error: division by zero"},
    {"0 1 1 um/mod", "Error: result out of range"},
    {"begin", "Error: compile-only word: begin"},
    {";", "Error: compile-only word: ;"},
    {": f if ;", "Error: control structure mismatch"},
    {": f then ;", "Error: control structure mismatch"},
    {": f begin 1 loop ;", "Error: control structure mismatch"},
    {": f [ 2 3 ] ;", "Error: control structure mismatch"},
    {": f leave ;", "Error: loop parameters unavailable"},
    {": f i ;", "Error: loop parameters unavailable"},
    {": f : g ;", "Error: unknown word: g"},
    {": mk : ; immediate : f mk g ;", "Error: compiler nesting"},
    {"0 execute", "Error: invalid memory address"},
    {"defer d d", "Error: invalid memory address"},
    {"' dup >body", "Error: >body used on a word not made by create"},
    {"9527 >body", "Error: >body used on a word not made by create"},
    {"9527 defer@", "Error: unsupported operation"},
    {"' dup 9527 defer!", "Error: unsupported operation"},
    {"5 to dup", "Error: invalid name argument: dup"},
    {"create", "Error: attempt to use a zero-length string as a name"},
    {": f postpone", "Error: attempt to use a zero-length string as a name"},
    {"1 2 <# #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s "
     "#s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s #s",
     "Error: pictured numeric output string overflow"},
    {"0 base ! 5", "Error: unknown word: 5"},
    {"-7 throw", "Error: do-loops nested too deeply"},
    // One item short: the net depth after each of these would look legal.
    {"2 *", "Error: stack underflow"},
    {": t 2 * ; t", "Error: stack underflow"},
    {"@", "Error: stack underflow"},
    {": t @ ; t", "Error: stack underflow"},
    {"5 !", "Error: stack underflow"},
    {"5 c!", "Error: stack underflow"},
    {"dup", "Error: stack underflow"},
    {"drop 5", "Error: stack underflow"},
    {"1 swap", "Error: stack underflow"},
    {"1 2 rot", "Error: stack underflow"},
    {"1 2 3 2swap", "Error: stack underflow"},
    {"1 2 um/mod", "Error: stack underflow"},
    {"execute", "Error: stack underflow"},
    {": t if then ; t", "Error: stack underflow"},
    {": t 1 do loop ; t", "Error: stack underflow"},
    {"1 1 set-order", "Error: argument type mismatch"},
    // here stays inside the dictionary's current area, above the kit's and host's words.
    {"-100000000 allot", "Error: dictionary underflow"},
    {"-1 allot", "Error: dictionary underflow"},
    {"100000000 allot", "Error: dictionary overflow"},
    {"-100000000 buffer: b", "Error: invalid numeric argument"},
    {"100000000 buffer: b", "Error: dictionary overflow"},
};

TEST_F(forth_kit, bad_input_gives_the_message_and_leaves_the_system_usable) {
    for (const bad_case &c : BAD_CASES) {
        SCOPED_TRACE(c.text);
        // Sets up the system again for each row, so words such as f can be defined repeatedly and
        // damage from one row cannot hide or cause a failure in another.
        make(10000);
        EXPECT_EQ(run(c.text), forth::RESULT_ERROR_EXIT);
        EXPECT_EQ(output(), std::string(c.message) + "\n");
        EXPECT_FALSE(forth::compiling(*v));
        EXPECT_TRUE(stack().empty());
        // Defining and running a word tests the compiler as well as the interpreter. The word
        // decimal comes first because the row that stores 0 in base could leave 6 and 7
        // unreadable.
        EXPECT_EQ(run("decimal : ok 6 7 * ; ok ."), forth::RESULT_OUT_OF_TEXT);
        EXPECT_EQ(output(), "42 ");
    }
}

TEST_F(forth_kit, a_refused_allot_leaves_here_where_it_was) {
    ASSERT_EQ(run("variable v 8 allot here -100000000 allot here = ."), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: dictionary underflow\n");
    // The caught allot gives -8, and here is still where it was, so the comparison prints -1 for
    // true. Taking back the 8 allotted on the first line is allowed, and v can still be stored to
    // and read, which prints 0.
    EXPECT_EQ(run("here 100000000 ' allot catch . drop here = . -8 allot 0 v ! v @ ."),
              forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "-8 -1 0 ");
}

TEST_F(forth_kit, a_full_area_refuses_every_way_of_taking_space) {
    make(100);
    // Taking exactly the unused space must succeed, so every later request is refused for the
    // first unit it asks for.
    ASSERT_EQ(run("here unused allot here"), forth::RESULT_OUT_OF_TEXT);
    for (const char *text : {"1 ,", "1 c,", "1 allot", "create x", "1 buffer: b"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run(text), forth::RESULT_ERROR_EXIT);
        EXPECT_EQ(output(), "Error: dictionary overflow\n");
    }
    // At an aligned address align takes no space, so it works even in a full area and leaves here
    // unchanged.
    EXPECT_EQ(run("here align here = ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "-1 ");
}

// >in set anywhere: parsing goes on from the end of the line, which ends it.
TEST_F(forth_kit, an_input_position_outside_the_line_ends_it) {
    // The positions cover negative, far too large and close to the largest positive cell. With
    // 32-bit cells, -1 cells is 0xFFFFFFFC, and the shift makes it 0x7FFFFFFE. The later rows set
    // the position inside a word that then parses or evaluates at once.
    const char *const CASES[] = {
        "-5 >in ! 1 .",
        "100000000 >in ! 1 .",
        "-1 cells 1 rshift >in ! 1 .",
        ": t -5 >in ! bl word count nip ; t . 1 .",
        ": t -5 >in ! parse-name nip ; t . 1 .",
        ": t 1000 >in ! [char] ) parse nip ; t . 1 .",
        ": t -5 >in ! s\" 1 .\" evaluate ; t",
    };
    for (const char *text : CASES) {
        SCOPED_TRACE(text);
        EXPECT_EQ(run(text), forth::RESULT_OUT_OF_TEXT);
        // What the odd line printed is dropped; the test only requires that it ends normally and
        // that the next line runs.
        output();
        EXPECT_EQ(run("2 ."), forth::RESULT_OUT_OF_TEXT);
        EXPECT_EQ(output(), "2 ");
    }
}

TEST_F(forth_kit, a_broken_definition_leaves_nothing_behind) {
    // The position is taken after the variable has its own space, so it is the baseline that each
    // broken definition must return to.
    run("variable mark  here mark !");
    for (const char *broken : {": broken 1 2 3 nosuch 4 ;", ": broken if ;", ": broken"}) {
        SCOPED_TRACE(broken);
        forth::cell code = run(broken);
        // An unfinished definition is no error at the end of a line, since it may go on in the
        // next one. Only the end of the input makes it fail, as for ": broken".
        if (code == forth::RESULT_OUT_OF_TEXT)
            code = forth::end_input(*v);
        EXPECT_EQ(code, forth::RESULT_ERROR_EXIT);
        output();
        EXPECT_EQ(run("here mark @ - ."), forth::RESULT_OUT_OF_TEXT);
        EXPECT_EQ(output(), "0 ");
        EXPECT_EQ(run("broken"), forth::RESULT_ERROR_EXIT);
        EXPECT_EQ(output(), "Error: unknown word: broken\n");
    }
}

TEST_F(forth_kit, words_made_inside_a_broken_definition_stay_whole) {
    // The unnamed definition fails, but the vocabulary and word list made between the brackets
    // must survive it.
    EXPECT_EQ(run(":noname [ vocabulary inner wordlist constant list ] nosuch"),
              forth::RESULT_ERROR_EXIT);
    output();
    // Takes fresh dictionary space after the failure. Had the space of inner and list been given
    // back, these words and the filler would overwrite them.
    run(": after1 1 ; : after2 2 ; create filler 100 cells allot");
    // Adds a word to each survivor and finds it again. The drop removes the flag from
    // search-wordlist and leaves the token for execute, so the results are 1 2 from the plain
    // words, 3 from inner and 4 from list.
    EXPECT_EQ(run("also inner definitions : deep 3 ; previous definitions "
                  "list set-current : listed 4 ; forth-wordlist set-current "
                  "after1 after2 also inner deep previous s\" listed\" list search-wordlist drop "
                  "execute"),
              forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(stack(), (std::vector<forth::cell>{1, 2, 3, 4}));
}

TEST_F(forth_kit, a_marker_run_inside_a_definition_ends_it) {
    // Running back removes the marker and everything after it, including the definition still
    // being compiled, so the closing ; has nothing to finish.
    EXPECT_EQ(run("marker back : doomed 1 [ back ] 2 ;"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: control structure mismatch\n");
    EXPECT_EQ(run("doomed"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: unknown word: doomed\n");
    EXPECT_EQ(run(": fine 5 ; fine ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "5 ");
}

TEST_F(forth_kit, return_stack_mistakes_cannot_send_a_word_astray) {
    // Return addresses are kept apart from what >r and the loops put on the return stack.
    EXPECT_EQ(run(": early 5 0 do i 3 = if i exit then loop ; early ."), forth::RESULT_OUT_OF_TEXT);
    // The output check below covers both lines: early leaves its loop at i = 3 without unloop and
    // prints 3, and leaks returns normally with two items still on the return stack, so catch
    // gives 0.
    EXPECT_EQ(run(": leaks 1 >r 2 >r ; leaks ' leaks catch ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "3 0 ");
    // With nothing put there by >r, r> must report underflow and not hand over the return address.
    EXPECT_EQ(run(": takes r> drop ; takes"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: return stack underflow\n");
    EXPECT_EQ(run("' exit execute"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: return stack underflow\n");
}

TEST_F(forth_kit, a_caught_error_prints_nothing) {
    // After a throw, catch restores the stack depth from before the call, so two cells still lie
    // beneath the code -13 and 2drop clears them.
    EXPECT_EQ(run(": t s\" nosuch\" ['] evaluate catch ; t . 2drop"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "-13 ");
    EXPECT_EQ(run(": deep recurse ; ' deep catch ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "-5 ");
    // Without an error catch leaves 0 above whatever the word left. Here drop has removed the 2,
    // so 0 and then 1 are printed.
    EXPECT_EQ(run("1 2 ' drop catch . ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "0 1 ");
}

TEST_F(forth_kit, a_full_dictionary_ends_the_definition_cleanly) {
    // The area is far too small for 300 repetitions, so the space runs out in the middle of the
    // definition.
    make(200);
    std::string text = ": big";
    for (int i = 0; i < 300; i++)
        text += " 1 drop";
    text += " ;";
    EXPECT_EQ(run(text.c_str()), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "Error: dictionary overflow\n");
    // Nearly all of the 200 must be free again, which shows that the half-built body was given
    // back along with its name.
    EXPECT_GT(forth::free_cells(*sys), 190u) << "the space came back";
    EXPECT_EQ(run(": small 3 ; small ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "3 ");
}

} // namespace
