// Runs Forth source on the loader's Forth kit, on the host: the files named (or standard input)
// go line by line to one system, its output to standard output. Used by the conformance tests
// and the benchmarks, and handy for trying the kit out.
#include "lib/libforth/forth.h"
#include "lib/libstand/stand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace forth = ldr::forth;

namespace {

constexpr std::size_t HEAP_BYTES = 64u << 20;

// A source being read, innermost last.
struct source_file {
    // Borrowed: run_source pops the entry without closing the stream, and run_path closes what it
    // opened. Standard input stays open.
    std::FILE *file;
    // Empty or ending in a slash, as directory_of makes it, so resolve can put a name straight
    // after it.
    std::string directory;
    // Backs the pointer that refill_line hands out; the next read_line on this source overwrites
    // it.
    std::string line;
};

std::vector<source_file> sources;
// Starts at 1 because 0 marks standard input. Each run of a file takes a fresh number, even when
// the same file is included twice.
forth::cell next_source_id = 1;

void write_out(void *, const char *text, std::size_t length) {
    std::fwrite(text, 1, length, stdout);
}

int read_key(void *) {
    // Output still in the buffer, such as a prompt, has to appear before the program blocks for a
    // key.
    std::fflush(stdout);
    return std::getchar();
}

// False only when the input ends with nothing left to hand over. "a\n\nb" gives "a", an empty
// line, "b" and then false: the empty line counts because a newline ended it, and "b" because it
// has text.
bool read_line(source_file &source) {
    source.line.clear();
    int c;
    while ((c = std::getc(source.file)) != EOF && c != '\n')
        source.line.push_back(static_cast<char>(c));
    if (!source.line.empty() && source.line.back() == '\r')
        source.line.pop_back();
    return c != EOF || !source.line.empty();
}

bool refill_line(void *, const char **text, std::size_t *length) {
    // Texts given with -e run with no source on the stack, so a refill there reports the end of
    // input.
    if (sources.empty() || !read_line(sources.back()))
        return false;
    *text = sources.back().line.data();
    *length = sources.back().line.size();
    return true;
}

// Keeps the slash: "lib/a.fs" gives "lib/", and "a.fs" gives an empty string.
std::string directory_of(const std::string &path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Runs a file to its end, line by line as the loader does; the kit's result code.
forth::cell run_source(forth::vm &v, std::FILE *file, const std::string &directory) {
    forth::cell saved_id = forth::source_id(v);
    forth::source_id(v) = file == stdin ? 0 : next_source_id++;
    sources.push_back({file, directory, {}});
    forth::cell code = forth::RESULT_OUT_OF_TEXT;
    // The code is tested first, so a line that ends in any other result leaves the rest of the
    // file unread.
    while (code == forth::RESULT_OUT_OF_TEXT && read_line(sources.back())) {
        // The line is copied: a refill inside it replaces the source's buffer.
        std::string line = sources.back().line;
        code = forth::exec_buffer(v, line.data(), line.size());
    }
    if (code == forth::RESULT_OUT_OF_TEXT)
        code = forth::end_input(v);
    // The including file becomes the innermost source again, which refill_line and resolve both
    // rely on; its id comes back with it.
    sources.pop_back();
    forth::source_id(v) = saved_id;
    return code;
}

forth::cell run_path(forth::vm &v, const std::string &path) {
    std::FILE *file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return forth::THROW_NONEXISTENT_FILE;
    forth::cell code = run_source(v, file, directory_of(path));
    std::fclose(file);
    return code;
}

// Relative names are found beside the including file first.
std::string resolve(const std::string &name) {
    // An absolute name, or one with no including file, is used as it stands.
    if (name.empty() || name[0] == '/' || sources.empty())
        return name;
    // From a file in "lib/", the name "a.fs" is tried as "lib/a.fs"; if that does not open, plain
    // "a.fs" is left for run_path to try from the working directory.
    std::string beside = sources.back().directory + name;
    std::FILE *probe = std::fopen(beside.c_str(), "r");
    if (probe == nullptr)
        return name;
    std::fclose(probe);
    return beside;
}

// Returns normally only when the file ran to its end. Any other result, `bye` included, is thrown
// on into the code that asked for the file.
void include_named(forth::vm &v, const char *name, std::size_t length) {
    std::string path = resolve(std::string(name, length));
    forth::cell code = run_path(v, path);
    if (code == forth::THROW_NONEXISTENT_FILE) {
        std::string message = "Error: cannot open " + path;
        forth::throw_error(v, message.c_str());
    } else if (code != forth::RESULT_OUT_OF_TEXT) {
        forth::throw_code(v, code);
    }
}

// included ( c-addr u -- )
void included(forth::vm &v) {
    if (!forth::check_stack(v, 2, 0))
        return;
    // The length is on top of the stack, so it comes off before the address.
    auto length = static_cast<std::size_t>(forth::pop(v));
    auto *name = reinterpret_cast<const char *>(forth::pop(v));
    include_named(v, name, length);
}

// include ( "name" -- )
void include(forth::vm &v) {
    forth::input_buffer &in = forth::input(v);
    forth::cell i = in.in;
    // The cast keeps bytes above 127 part of a name; as negative chars they would pass for blanks.
    while (i < in.length && static_cast<unsigned char>(in.text[i]) <= ' ')
        i++;
    forth::cell start = i;
    while (i<in.length &&static_cast<unsigned char>(in.text[i])> ' ')
        i++;
    // Moved past the name before the file runs, so that the rest of the line resumes after it.
    // With "include a.fs 1" and the position at 7, the name spans 8 to 12 and the position becomes
    // 12.
    in.in = i;
    include_named(v, in.text + start, static_cast<std::size_t>(i - start));
}

void add_host_words(forth::system &sys, void *) {
    if (forth::add_primitive(sys, "included", included, 0) == nullptr ||
        forth::add_primitive(sys, "include", include, 0) == nullptr) {
        std::fprintf(stderr, "forth_run: dictionary too small\n");
        std::exit(2);
    }
}

// Reports a result code the kit left to its host; true when the run may go on.
bool report(forth::cell code) {
    switch (code) {
    case forth::RESULT_OUT_OF_TEXT:
        return true;
    case forth::RESULT_ERROR_EXIT:
    case forth::THROW_ABORT_QUOTE:
    case forth::THROW_QUIT:
    case forth::RESULT_BYE:
        return false;
    case forth::THROW_ABORT:
        std::printf("Aborted!\n");
        return false;
    // Silent here, since main has already named the file it could not open.
    case forth::THROW_NONEXISTENT_FILE:
        return false;
    default:
        std::printf("Error: uncaught throw %lld\n", static_cast<long long>(code));
        return false;
    }
}

int usage() {
    std::fprintf(stderr, "usage: forth_run [-d cells] [-e text] [file | -] ...\n"
                         "Runs each file (standard input for - or when none is given) and each\n"
                         "text on one Forth system; exits 0 when all ran to the end or `bye`.\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    std::size_t cells = 1u << 20;
    // Each job: 'e' a text, 'f' a file ("-" for standard input).
    std::vector<std::pair<char, std::string>> jobs;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "-d" && i + 1 < argc)
            cells = std::strtoul(argv[++i], nullptr, 0);
        else if (arg == "-e" && i + 1 < argc)
            jobs.emplace_back('e', argv[++i]);
        else if (arg.size() > 1 && arg[0] == '-')
            return usage();
        else
            jobs.emplace_back('f', arg);
    }
    if (jobs.empty())
        jobs.emplace_back('f', "-");
    // Found before anything runs, because keys read from standard input would swallow lines of a
    // source on the same stream.
    bool stdin_is_source = false;
    for (auto &[kind, text] : jobs)
        stdin_is_source = stdin_is_source || (kind == 'f' && text == "-");

    void *heap = std::malloc(HEAP_BYTES);
    ldr::set_heap(heap, static_cast<char *>(heap) + HEAP_BYTES);
    forth::system_info info{cells, write_out, nullptr, add_host_words, nullptr};
    forth::system *sys = forth::create_system(info);
    forth::vm *v = sys != nullptr ? forth::create_vm(*sys) : nullptr;
    if (v == nullptr) {
        std::fprintf(stderr, "forth_run: out of memory\n");
        return 2;
    }
    forth::set_refill(*v, refill_line, nullptr);
    if (!stdin_is_source)
        forth::set_key(*v, read_key, nullptr);

    forth::cell code = forth::RESULT_OUT_OF_TEXT;
    // The jobs share one system in command-line order, so later ones see the definitions of
    // earlier ones.
    for (auto &[kind, text] : jobs) {
        if (kind == 'e')
            code = forth::exec(*v, text.c_str());
        else if (text == "-")
            code = run_source(*v, stdin, "");
        else if ((code = run_path(*v, text)) == forth::THROW_NONEXISTENT_FILE)
            std::printf("Error: cannot open %s\n", text.c_str());
        if (!report(code))
            break;
    }
    std::fflush(stdout);
    // `bye` stops the remaining jobs yet still counts as success.
    return code == forth::RESULT_OUT_OF_TEXT || code == forth::RESULT_BYE ? 0 : 1;
}
