// compress: compresses files into the .Z format and back.
//
// A thin main around parse_compress_arguments and process_compress_filelist:
// name the program, read the default resources, parse the options, then run
// the file list. While it runs, an interrupt removes the output file in
// progress so that no half-written file is left behind.
#include "lib/al_1/base.h"
#include "lib/al_1/compress.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

static bool compress_decompressing;

static const char *const compress_usage_lines[] = {
    "\nInputs:\n",
    "-b:\t\tParameter limits the max number of bits/code.\n",
    "-c:\t\tWrite output on stdout, don't remove original.\n",
    "-C:\t\tTurn off block compress.\n",
    "-d:\t\tDecompress compressed input.\n",
    "-D:\t\tDebug (verbose) output. In case of decompress: only codes are shown.\n",
    "-f:\t\tForces output file to be generated, even if the file already\n",
    "\t\texists, and even if no space is saved by compressing.\n",
    "\t\tIf -f is not used, the user will be prompted for overwrite,\n",
    "\t\totherwise, the output file will not be overwritten.\n",
    "-h:\t\tAdditional usage information\n",
    "-n:\t\tNo header: useful to uncompress old files\n",
    "-q:\t\tQuiet. No compression statistics\n",
    "-u:\t\tUnquiet. Write compression statistics\n",
    "-vV:\t\tVersion information\n",
    "\nfile ...:\tFiles to be compressed. If none specified, stdin is used.\n",
    "\nOutputs:\n",
    "file.Z:\t\tCompressed form of file with same mode, owner, and utimes\n",
    "\t\tor stdout if stdin used as input or -c flag specified\n",
};

static void Usage(bool full)
{
    fputs("Usage: compress [-b maxbits] [-cCdDfhuvV] [file ...]\n", stderr);
    if (full)
        for (const char *line : compress_usage_lines) fputs(line, stderr);
}

// Overwrite question: 'y' when output_name does not exist. At a terminal the
// user is asked; without one (scripts, batch jobs) nobody can answer and the
// file is overwritten, after the notice that it existed.
static int FileDoExist(const char *output_name)
{
    struct stat st;
    if (stat(output_name, &st) != 0) return 'y';
    fprintf(stderr, "%s already exists;", output_name);
    if (!isatty(0)) {
        fputc('\n', stderr);
        return 'y';
    }
    fprintf(stderr, " do you wish to overwrite %s (y or n)? ", output_name);
    fflush(stderr);
    for (;;) {
        char line[256];
        if (!fgets(line, sizeof line, stdin)) {
            if (ferror(stdin))
                log_mesg("misc/compress", __LINE__, "compress", 0,
                         "Failed to read user input from stderr.\n");
            return 'n';
        }
        if (strchr("yYnN", line[0]) && line[0]) return line[0];
    }
}

static void compress_write_text(const char *text) { (void)!write(2, text, strlen(text)); }

// Interrupts and crashes remove the output file in progress.
static void compress_on_signal(int sig)
{
    const char *ofile = get_ofile();
    if (ofile) {
        if (sig == SIGSEGV && compress_decompressing) compress_write_text("uncompress: corrupt input, ");
        compress_write_text("file ");
        compress_write_text(ofile);
        compress_write_text(" will be removed\n");
        unlink(ofile);
    }
    _exit(11);
}

int main(int argc, char **argv)
{
    log_set_progname(argv[0], 3);
    al_load_default_res();
    char **file_list = static_cast<char **>(mal_allocater((argc + 1) * sizeof(char *), 0x32, 0));
    uint32_t flags = 0, actions = 0;
    char message[256];
    if (parse_compress_arguments(argc, argv, file_list, &flags, &actions, message)) {
        fprintf(stderr, "%s\n", message);
        Usage(false);
        return 1;
    }
    if (actions & COMPRESS_ACTION_VERSION) {
        print_version(1);
        return 0;
    }
    if (actions & COMPRESS_ACTION_USAGE) {
        Usage(true);
        return 0;
    }

    compress_decompressing = actions & COMPRESS_ACTION_DECOMPRESS;
    struct sigaction on_signal = {}, old_int = {};
    on_signal.sa_handler = compress_on_signal;
    sigemptyset(&on_signal.sa_mask);
    sigaction(SIGINT, &on_signal, &old_int);
    sigaction(SIGSEGV, &on_signal, nullptr);

    bool ask = !(flags & (COMPRESS_FORCE | COMPRESS_STDOUT | COMPRESS_DEBUG));
    int result = process_compress_filelist(file_list, flags, actions, ask ? FileDoExist : nullptr);
    sigaction(SIGINT, &old_int, nullptr);
    return result;
}
