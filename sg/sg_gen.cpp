// The output of the standard-program generator: every section of the
// script becomes a function (or is copied as it is), framed by the standard
// includes and two fixed functions; line directives lead the compiler's
// messages back to the script's lines.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "lib/al_1/rstream.h"
#include "sg/sg.h"

// Writes the generated program in one pass over the scanned sections and then the field records,
// into the file that sg_open_output() must have opened before. put() writes raw text and leaves
// the counting to its caller, while line() counts the line it ends. Up to the last section
// program.line has to follow the lines written, because the directives that point back into the
// output are computed from it. A failed write removes the output again if it is a regular file.
int errors = 0;
bool script_conversion = false;
bool sg_warnings = true;
GeneratorProgram program;
volatile std::sig_atomic_t sg_quit = 0;

namespace {

std::string base_name(const std::string &path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void message(const char *kind, const char *format, va_list ap)
{
    char text[2048];
    vsnprintf(text, sizeof text, format, ap);
    fprintf(stderr, "%s(%4u): %s: %s\n", base_name(script.name).c_str(), script.line, kind, text);
}

void put(std::string_view text)
{
    if (text.empty()) return;
    if (fwrite(text.data(), 1, text.size(), program.out) != text.size()) {
        perror("sputs");
        sg_abort();
    }
}

// A formatted line: counted.
void line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line(const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    put(text);
    put("\n");
    program.line++;
}

void directive(uint32_t script_line)
{
    if (!script_conversion) line("# %u \"%s\"", script_line, script.name.c_str());
}

// The output's own line for what follows n more lines.
void line_return(uint32_t n)
{
    program.line += n;
    if (script_conversion) return;
    if (program.line_form)
        line("# %u \"%s\"", program.line + 2, program.output_name.c_str());
    else
        line("# - %u \"%s\"", program.line + 2, program.output_name.c_str());
}

void write_section(const GeneratorSection &s)
{
    if (!s.comment.empty() || s.comment_lines) {
        directive(s.label_line - s.comment_lines - 1);
        if (s.comment_at_start) put("\n");
        put(s.comment);
        put("\n");
        line_return(s.comment_lines + 1);
    }
    if (s.function.empty()) return;
    if (s.function == "NO_BRACES") {
        directive(s.label_line);
        put(s.body);
        put("\n");
        // the body's lines and the newline after it
        line_return(s.lines + 1);
        return;
    }
    line("function extern %s()", s.function.c_str());
    // Not counted here; the 2 added in line_return below stands for this line and the newline
    // after the body.
    put("{\n");
    directive(s.label_line);
    put(s.body);
    put("\n");
    line_return(s.lines + 2);
    put("}\n");
    put("\n");
    program.line += 2;
}

// Comparing device and inode recognises one file under two spellings or links. If either cannot be
// examined, such as an output not yet created, only the paths are compared.
bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    if (stream_stat(a.c_str(), &sa) == 0 && stream_stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_mode == sb.st_mode &&
               sa.st_nlink == sb.st_nlink && sa.st_size == sb.st_size;
    return a == b;
}

}  // namespace

void sg_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    message("ERROR", format, ap);
    va_end(ap);
    if (++errors > 60) {
        fprintf(stderr, "To many errors \n");
        sg_abort();
    }
}

void sg_warning(const char *format, ...)
{
    if (!sg_warnings) return;
    va_list ap;
    va_start(ap, format);
    message("Warning", format, ap);
    va_end(ap);
}

// Only a regular file the generator writes is removed again: an output
// named as a device (-o /dev/null) is left in place.
static bool output_regular = false;

void sg_abort()
{
    if (program.out) {
        fclose(program.out);
        program.out = nullptr;
        if (output_regular) unlink(program.output_path.c_str());
    }
    exit(1);
}

void sg_open_output()
{
    // Checked before the open, because "w+" would empty the script at once. No output is open yet,
    // so the abort removes nothing.
    if (same_file(program.output_path, script.path)) {
        fprintf(stderr, "Output file '%s' would overwrite script '%s'\n", program.output_path.c_str(),
                script.path.c_str());
        sg_abort();
    }
    program.out = fopen(program.output_path.c_str(), "w+");
    if (!program.out) {
        perror(program.output_path.c_str());
        fprintf(stderr, "Can't open file '%s'\n", program.output_path.c_str());
        exit(1);
    }
    struct stat st;
    output_regular = fstat(fileno(program.out), &st) == 0 && S_ISREG(st.st_mode);
}

void sg_write_program()
{
    program.line = 0;
    put("#include <vic_interface>\n\n");
    program.line += 2;
    for (const GeneratorSection &s : script.sections) {
        sg_check_quit();
        write_section(s);
    }
    put("\n\nfunction extern long library_has_maintable()\n{\n");
    put(program.maintable ? "\treturn( 1 )\n" : "\treturn( 0 )\n");
    put("}\n");
    put("\n\nfunction extern long g_check_input_funcs(long count, ref string fld())\n{\n\ton case count\n");
    // Counts only the fields that get a case, so the numbers have no gaps: if the second of three
    // fields is passed over, the cases are 1 and 2.
    uint32_t n = 0;
    for (const FieldRecord &f : script.fields) {
        sg_check_quit();
        if (f.zoom) continue;
        auto it = f.sub.find(279);
        if (it == f.sub.end() || !it->second) continue;
        line("\tcase %u:", ++n);
        line("\t\tfld = \"%s\"", f.name.c_str());
        line("\t\treturn( 0 )");
    }
    put("\tdefault:\n\t\treturn( 1 )\n\tendcase\n}\n");
    put("\n#include <vic_scriptend>\n");
    if (fflush(program.out) != 0 || ferror(program.out)) {
        perror("sputs");
        sg_abort();
    }
    FILE *f = program.out;
    // Cleared before the close so that the stream cannot be closed twice; the removal is therefore
    // repeated below instead of being left to sg_abort().
    program.out = nullptr;
    if (fclose(f) != 0) {
        perror("sputs");
        if (output_regular) unlink(program.output_path.c_str());
        exit(1);
    }
}
