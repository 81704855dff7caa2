// What the kit's words show: number and text output, the tools that print, the search order,
// number syntax, and the hashed lookup over many words.
#include "tests/unit/forth_test_support.h"

#include <iterator>
#include <set>
#include <sstream>
#include <string>

namespace {

// Feeds Forth source text to a VM and compares what it printed, or what it left on the parameter
// stack, with the expected result. Plain printing cases sit in a table and run in a new system
// each; the other tests need many definitions or host hooks for input. Within a test the stack and
// dictionary last from one run to the next, while output() empties the text it returns, so the
// order of calls matters.
struct output_case {
    const char *text;
    const char *output;
};

// Pictured numbers are built from the last digit: pic gets 12345 as a double with high cell 0,
// writes 5 and 4, holds character 46, then #s adds 321, giving 123.45.
const output_case OUTPUT_CASES[] = {
    {"-5 .", "-5 "},
    {"hex ff . decimal", "FF "},
    {"5 3 .r", "  5"},
    {"-5 4 .r", "  -5"},
    {"7 3 u.r", "  7"},
    {"1. d.", "1 "},
    {"-12. 5 d.r", "  -12"},
    {"variable x 17 x ! x ?", "17 "},
    {": pic <# # # 46 hold #s #> type ; 12345 0 pic", "123.45"},
    {"-42 dup abs 0 <# #s rot sign #> type", "-42"},
    {"65 emit s\" hi\" type cr", "Ahi\n"},
    {"3 spaces 0 spaces -2 spaces", "   "},
    {".( dot-paren)", "dot-paren"},
    {": g .\" in a definition\" ; g", "in a definition"},
    {".\" interpreted\"", "interpreted"},
    {"1 2 3 .s", "<3> 1 2 3 \n"},
    {".s", "<0> \n"},
    {"vocabulary v also v definitions : aa ; : bb ; words", "bb aa\n"},
    {"vocabulary v also v definitions order", "Search order: v forth\nCompilation: v\n"},
    {"#255 $ff %11111111 + + .", "765 "},
    {"hex 10 #10 + . decimal", "1A "},
    {"'a' . $-10 .", "97 -16 "},
    {"1 DUP Dup + + .", "3 "},
    {"base @ .", "10 "},
    {"s\\\" tab\\there\" type", "tab\there"},
    {": cs case 1 of .\" one\" endof .\" other\" endcase ; 1 cs 2 cs", "oneother"},
};

TEST_F(forth_kit, words_that_print) {
    for (const output_case &c : OUTPUT_CASES) {
        SCOPED_TRACE(c.text);
        // Without a new system the three items left by the "1 2 3 .s" case would show in the next
        // one, which expects <0>.
        make(10000);
        EXPECT_EQ(run(c.text), forth::RESULT_OUT_OF_TEXT);
        EXPECT_EQ(output(), c.output);
    }
}

TEST_F(forth_kit, dump_shows_bytes_and_characters) {
    run("create bytes 3 c, 65 c, 66 c, 0 c,  bytes 4 dump");
    std::string text = output();
    EXPECT_NE(text.find(": 03 41 42 00"), std::string::npos) << text;
    EXPECT_NE(text.find("  .AB.\n"), std::string::npos) << text;
}

TEST_F(forth_kit, words_lists_the_first_word_list_of_the_search_order) {
    run("words");
    std::istringstream text(output());
    std::set<std::string> names{std::istream_iterator<std::string>(text), {}};
    for (const char *name : {"dup", "evaluate", "catch", "vocabulary", "[if]", "s\\\""})
        EXPECT_EQ(names.count(name), 1u) << name;
}

TEST_F(forth_kit, many_words_are_found_and_the_newest_wins) {
    make(100000);
    for (int i = 0; i < 3000; i++)
        ASSERT_EQ(run((": w" + std::to_string(i) + " " + std::to_string(i) + " ;").c_str()),
                  forth::RESULT_OUT_OF_TEXT);
    run("w0 w1500 W2999");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{0, 1500, 2999}));
    // The newer w1500 leaves -1; gone then drops it, and the old definition is found again and
    // leaves 1500.
    run("marker gone : w1500 -1 ; w1500 gone w1500");
    EXPECT_EQ(stack(), (std::vector<forth::cell>{0, 1500, 2999, -1, 1500}));
}

TEST_F(forth_kit, interpreted_strings_survive_the_next_one) {
    run("s\" first\" s\" second\" 2swap type type");
    EXPECT_EQ(output(), "firstsecond");
}

TEST_F(forth_kit, refill_reads_through_the_host) {
    static const char *line = "2 3 +";
    static bool given = false;
    forth::set_refill(
        *v,
        [](void *, const char **text, std::size_t *length) {
            if (given)
                return false;
            given = true;
            *text = line;
            *length = std::char_traits<char>::length(line);
            return true;
        },
        nullptr);
    // The rest of this line is not interpreted: refill leaves -1, and the line from the hook puts
    // 5 above it.
    EXPECT_EQ(run("refill this rest is replaced"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(stack(), (std::vector<forth::cell>{-1, 5}));
    EXPECT_EQ(run("refill ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "0 ");
    // Rearmed, so that the 0 below comes from the evaluated source and not from a hook that has
    // run out.
    given = false;
    EXPECT_EQ(run("s\" refill\" evaluate ."), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "0 ") << "an evaluated string cannot be refilled";
}

TEST_F(forth_kit, key_and_accept_read_the_key_hook) {
    static const char *keys = "xyz\nmore";
    static int next = 0;
    forth::set_key(
        *v, [](void *) { return keys[next] != '\0' ? static_cast<int>(keys[next++]) : -1; },
        nullptr);
    // key takes x; accept echoes yz, stops at the newline and returns 2, so yz shows once as echo
    // and once from type.
    EXPECT_EQ(run("key emit pad 10 accept . pad 2 type"), forth::RESULT_OUT_OF_TEXT);
    EXPECT_EQ(output(), "xyz2 yz");
    // The hook's -1 after the last key ends accept with 4 characters, but makes key end the run
    // with an error.
    EXPECT_EQ(run("pad 10 accept . key"), forth::RESULT_ERROR_EXIT);
    EXPECT_EQ(output(), "more4 Error: exception in sending or receiving a character\n");
}

} // namespace
