// The command-line parser: escapes, quotes, variable references, the limits and the failure
// sites it reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/libstand/environment.h"
#include "lib/libstand/stand.h"
#include "sys/boot/common/bootstrap.h"
#include "tests/unit/console_capture.h"

namespace {

using words = std::vector<std::string>;

alignas(16) char arena[256 * 1024];

// The vector that ldr::parse returns is released with ldr::free, so a heap has to be set before a
// test parses anything. Each test is given the whole arena again.
class parse : public testing::Test {
  protected:
    void SetUp() override {
        console_capture::start();
        ldr::set_heap(arena, arena + sizeof arena);
    }
};

// What the console showed while body ran.
template <typename F>
std::string console_output(F body) {
    return console_capture::output_of(body);
}

// Parses `line`; the words, or nothing on failure.
bool parse_words(const std::string &line, words *out) {
    int argc = -1;
    char **argv = nullptr;
    // On failure the words in out are left as they were, and argv is not touched.
    if (ldr::parse(&argc, &argv, line.c_str()) != 0) {
        return false;
    }
    out->clear();
    for (int i = 0; i < argc; i++) {
        out->emplace_back(argv[i]);
    }
    EXPECT_EQ(argv[argc], nullptr) << "the vector ends with a null entry";
    // The words have been copied into strings by now, so out stays valid once the vector is
    // released.
    ldr::free(argv);
    return true;
}

void set_variables() {
    ASSERT_EQ(ldr::setenv("foo", "bar", 1), 0);
    ASSERT_EQ(ldr::setenv("sp", "a b", 1), 0);
    // The value is made up of characters the parser treats specially, to show that it goes into
    // the word unscanned.
    ASSERT_EQ(ldr::setenv("raw", "'\"$foo\\", 1), 0);
    // Stands beside foo so that $foo/baz can tell the two apart: a bare name includes the slash
    // and gives whole, not bar/baz.
    ASSERT_EQ(ldr::setenv("foo/baz", "whole", 1), 0);
    // Without an equals sign, putenv makes a variable that exists but has no value.
    ASSERT_EQ(ldr::putenv("novalue"), 0);
}

// The source doubles each backslash, so the parser sees \101, octal for 65, the letter A. In \0101
// the digits 010 give a backspace and the last 1 stays text. \477 would be 319, too large for a
// byte, so only the backslash goes. An escape such as \t that yields white space outside quotes
// splits words, while a backslash before a real space or tab keeps it in the word.
TEST_F(parse, words_quotes_escapes_and_variables) {
    set_variables();
    struct {
        const char *line;
        words expected;
        const char *why;
    } cases[] = {
        {"", {}, "an empty line has no words"},
        {"  \t ", {}, "nor does one of white space"},
        {"  ls   -l\t/boot  ", {"ls", "-l", "/boot"}, "white space separates"},
        {"set a=\"b c\"", {"set", "a=b c"}, "double quotes keep a space, and are dropped"},
        {"echo 'x  y'z", {"echo", "x  yz"}, "single quotes likewise; a word goes on after"},
        {"echo \"it's here\" x", {"echo", "its", "here x"}, "either quote ends a stretch"},
        {"echo \"a b", {"echo", "a b"}, "an unclosed quote runs to the end"},
        {"echo '' x \"\"", {"echo", "x"}, "an empty quoted string is no word"},
        {"echo \"a\tb\"", {"echo", "a\tb"}, "white space inside quotes is kept"},
        {"echo \\$foo", {"echo", "$foo"}, "an escaped $ is literal"},
        {"echo \\\"hi\\'", {"echo", "\"hi'"}, "escaped quotes are literal"},
        {"echo $foo", {"echo", "bar"}, "$name gives the value"},
        {"echo ${foo}baz", {"echo", "barbaz"}, "a braced name ends at the brace"},
        {"echo $(foo)baz", {"echo", "barbaz"}, "so does a parenthesised one"},
        {"echo x$foo/baz", {"echo", "xwhole"}, "a bare name runs to white space"},
        {"echo $unknown x", {"echo", "x"}, "an unknown variable adds nothing"},
        {"echo $novalue x", {"echo", "x"}, "nor does one without a value"},
        {"echo \"<${foo}>\"", {"echo", "<bar>"}, "variables are expanded inside quotes"},
        {"echo $sp", {"echo", "a b"}, "a value's white space does not split"},
        {"echo $raw", {"echo", "'\"$foo\\"}, "a value is not scanned again"},
        {"echo abc$", {"echo"}, "a lone $ at the end drops its word"},
        {"echo \\\\n", {"echo", "n"}, "two backslashes make the next character literal"},
        {"echo \\\\\\\\", {"echo", "\\"}, "four backslashes give one"},
        {"echo a\\ b", {"echo", "a b"}, "an escaped space stays in the word"},
        {"echo a\\\tb", {"echo", "a\tb"}, "so does an escaped tab"},
        {"echo \\101", {"echo", "A"}, "three octal digits"},
        {"echo \\0101", {"echo", "\b1"}, "octal takes exactly three digits"},
        {"echo \\477", {"echo", "477"}, "octal starts with 0 to 3"},
        {"echo \\0x4", {"echo", "\x04"}, "0x and one hex digit"},
        {"echo \\0X41B", {"echo", "AB"}, "0X and at most two hex digits"},
        {"echo \\0x4\\z1",
         {"echo", "\x04"
                  "1"},
         "\\z separates without adding anything"},
        {"echo \\0xg", {"echo", "0xg"}, "0 that starts no form is kept"},
        {"echo \\8", {"echo", "8"}, "another digit is kept"},
        {"echo \\q", {"echo", "q"}, "an unknown escape keeps the character"},
        {"echo a\\sb", {"echo", "a", "b"}, "\\s is a space, which separates"},
        {"echo a\\tb", {"echo", "a", "b"}, "\\t is a tab, which separates"},
        {"echo \"a\\nb\"", {"echo", "a\nb"}, "\\n is a line feed"},
        {"echo \\f\\r\\v", {"echo"}, "form feed, return and vertical tab separate"},
        {"echo \\b", {"echo", "\b"}, "a backspace does not"},
        {"echo \"\\b\\f\\r\\v\"", {"echo", "\b\f\r\v"}, "kept inside quotes"},
        {"echo a\\000b c", {"echo", "a"}, "a zero byte ends the line"},
        {"echo a\\", {"echo", "a\\"}, "a backslash at the end is kept"},
    };
    for (const auto &c : cases) {
        words got;
        // A line that fails to parse ends the test here, while a wrong list of words lets the
        // other lines run.
        ASSERT_TRUE(parse_words(c.line, &got)) << c.line;
        EXPECT_EQ(got, c.expected) << c.line << ": " << c.why;
    }
}

std::string repeat_words(int n) {
    std::string line;
    for (int i = 0; i < n; i++) {
        line += 'w';
        line += std::to_string(i);
        // The space after the last word matters: it makes white space, not the end of the line,
        // finish that word, and a 21st word fails at a different site in each case, 114 or 163.
        line += ' ';
    }
    return line;
}

TEST_F(parse, twenty_words_and_1023_characters_fit) {
    words got;
    ASSERT_TRUE(parse_words(repeat_words(20), &got));
    EXPECT_EQ(got.size(), 20u);
    ASSERT_TRUE(parse_words(std::string(1023, 'x'), &got));
    EXPECT_EQ(got, words{std::string(1023, 'x')});

    // A value that is too long is cut without an error, unlike typed characters: "ab" takes two of
    // the 1023 places, and 1021 of the 2000 bytes fit.
    ASSERT_EQ(ldr::setenv("long", std::string(2000, 'v').c_str(), 1), 0);
    ASSERT_TRUE(parse_words("echo ab$long", &got));
    EXPECT_EQ(got, (words{"echo", "ab" + std::string(1021, 'v')}))
        << "a value is cut at the buffer's 1023 characters";
}

// The site is the number the parser prints when it fails, so these values must follow the
// parser's. In the first case 1023 characters fill the buffer and the escaped quote is one too
// many; in the last, 20 words are stored and "last" has no place left.
TEST_F(parse, failure_reports_its_site) {
    struct {
        std::string line;
        int site;
        const char *why;
    } cases[] = {
        {std::string(1023, 'x') + "\\\"", 104, "buffer full storing an escaped character"},
        {repeat_words(21), 114, "a 21st word ended by white space"},
        {std::string(1024, 'x'), 126, "buffer full storing a character"},
        {"echo ${foo x", 140, "a braced reference never closed"},
        {"echo $(foo", 140, "nor a parenthesised one"},
        {"echo ${", 140, "even at the end of the line"},
        {repeat_words(20) + "last", 163, "a 21st word at the end of the line"},
    };
    for (const auto &c : cases) {
        words got;
        // Starts as true, so a false afterwards comes from the parser and shows that the body ran.
        bool parsed = true;
        std::string shown = console_output([&] { parsed = parse_words(c.line, &got); });
        EXPECT_FALSE(parsed) << c.why;
        std::string expected = "fail at line ";
        expected += std::to_string(c.site);
        expected += '\n';
        EXPECT_EQ(shown, expected) << c.why;
    }
    words got;
    ASSERT_TRUE(parse_words("echo ok", &got)) << "a failure leaves the parser usable";
    EXPECT_EQ(got, (words{"echo", "ok"}));
}

} // namespace
