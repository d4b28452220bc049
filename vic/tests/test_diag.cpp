// Diagnostics: message format, counting and filtering, the error limit, the
// end sequence with its totals and exit status, and the removal of a
// half-written object.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "lib/al_1/stream.h"
#include "tests/support/vse_root.h"
#include "vic/tests/vic_driver.h"

using vse_test::ChildResult;
using vse_test::in_child;

// Runs body in a child after a fresh compiler state with a current file.
template <class Body>
static ChildResult diag_child(Body body)
{
    // The body runs in a child process because the end sequence exits; the parent then compares
    // the exit status and the captured output. A body that returns normally still goes through
    // stop_compiler, so 99 appears as the status only if stop_compiler itself came back.
    return in_child([&] {
        init_vic_struct();
        vic.file_symbol = constant("/some/dir/prog.vc", TOK_STRING_CONST);
        snprintf(vic.file_name, sizeof vic.file_name, "/some/dir/prog.vc");
        // This value is the source of the "(   7)" prefix in the expected texts below.
        vic.line = 7;
        body();
        stop_compiler();
        return 99;
    });
}

TEST(VicDiag, MessageLineFormat)
{
    ChildResult r = diag_child([] {
        give_message("plain %d", 1);
        // A non-empty macro_name adds the macro suffix, so its first byte is cleared before the
        // next message; context is reset to null for the same reason.
        snprintf(vic.macro_name, sizeof vic.macro_name, "mymac");
        give_message("in macro");
        vic.macro_name[0] = 0;
        vic.context = "select x";
        give_message("with context");
        vic.context = nullptr;
        // The line number is padded to four columns: 7 prints as "(   7)", while 1234 fills the
        // field.
        vic.line = 1234;
        give_message("wide line");
        vic.line = 0;
        give_message("no line");
        vic.file_name[0] = 0;
        give_message("no file");
    });
    // Plain messages count as neither warnings nor errors, so the status stays 0 and the end
    // sequence adds a blank line without totals.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "prog.vc(   7): plain 1\n"
              "prog.vc(   7): in macro (While expanding macro 'mymac')\n"
              "prog.vc(   7): with context (context: select x)\n"
              "prog.vc(1234): wide line\n"
              "prog.vc: no line\n"
              ": no file\n"
              "\n");
}

TEST(VicDiag, WarningsCountedAndSuppressedByMask)
{
    ChildResult r = diag_child([] {
        // The bit number is the level minus one: bit 2 silences level 3, while level 4 looks at
        // bit 3, which is clear, and gets printed.
        vic.warning_mask = 1u << 2;   // level 3 off
        warning(3, "Return value of function '%s' ignored.", "f");
        warning(4, "A long divided by a long also gives a long.");
    });
    EXPECT_EQ(r.status, 0);   // warnings do not fail a compile
    EXPECT_EQ(r.err,
              "prog.vc(   7): Warning(4): A long divided by a long also gives a long.\n"
              "\n"
              "  1 warning   reported.\n"
              "  1 warning   suppressed due to  -w option(s).\n");
}

TEST(VicDiag, FirstErrorSwitchesWarningsOffUnlessAskedNot)
{
    ChildResult r = diag_child([] {
        // The first error turns later warnings off, yet both are still counted and show up in the
        // total as suppressed due to errors.
        error("first %s", "bad");
        warning(5, "Statement not reached");
        warning(5, "Statement not reached");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "prog.vc(   7): Error: first bad\n"
              "\n"
              "  2 warnings  suppressed due to errors.\n"
              "  1 ERROR     REPORTED.\n\n");

    ChildResult wa = diag_child([] {
        // With the switch at 0 the warning is printed even after two errors, and it is counted as
        // reported instead of suppressed.
        vic.warnings_off_after_error = 0;   // -WA
        error("e1");
        error("e2");
        warning(5, "Statement not reached");
    });
    EXPECT_EQ(wa.status, 1);
    EXPECT_NE(wa.err.find("Warning(5): Statement not reached\n"), std::string::npos) << wa.err;
    EXPECT_NE(wa.err.find("  1 warning   reported.\n  2 ERRORS    REPORTED.\n"), std::string::npos)
        << wa.err;
}

TEST(VicDiag, SixtyFirstErrorEndsTheCompile)
{
    ChildResult r = diag_child([] {
        // The loop runs well past the limit, so the stop has to come from inside error(): number
        // 61 is still printed and counted, number 62 never appears.
        for (int i = 1; i <= 100; i++)
            error("error number %d", i);
        printf("not reached\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Error: error number 61\n-------- Too many errors, good bye.\n"),
              std::string::npos);
    EXPECT_EQ(r.err.find("error number 62"), std::string::npos);
    EXPECT_NE(r.err.find(" 61 ERRORS    REPORTED.\n"), std::string::npos) << r.err;
}

TEST(VicDiag, IllegalCharacterLookaheadEndsAtOnce)
{
    ChildResult r = diag_child([] {
        // With this lookahead a single error is enough to end the compile, using the same closing
        // text as the error limit.
        vic.lookahead = 328;
        error("'%s' not expected.", "ILLEGAL CHAR");
        printf("not reached\n");
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("-------- Too many errors, good bye."), std::string::npos);
}

TEST(VicDiag, FatalErrorRemovesHalfWrittenObject)
{
    vse_test::VseRoot root;
    std::string object = root.path("tmp/prog.o");
    ChildResult r = diag_child([&] {
        snprintf(vic.output_name, sizeof vic.output_name, "%s", object.c_str());
        vic.object_stream = sopen(object.c_str(), "w");
        // Status 42 keeps a failed open apart from the status 1 that the fatal error gives.
        if (!vic.object_stream)
            exit(42);
        sputs("half an object", vic.object_stream);
        fatal_error("Symbol number '%d' not found.", 12);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prog.vc(   7): Fatal Error: Symbol number '12' not found.\n\n"
                     "  1 ERROR     REPORTED.\n\n");
    struct stat st;
    // The parent checks the path after the child has ended; a non-zero result from stat means the
    // object is gone.
    EXPECT_NE(stat(object.c_str(), &st), 0) << "object left behind";
}

TEST(VicDiag, NowarningsFileDropsWarningsUncounted)
{
    ChildResult r = diag_child([] {
        // This mark on the current file's symbol drops the warning before any counting. Unlike a
        // warning masked by level, it adds nothing to the suppressed total, so only the blank line
        // remains.
        vic.file_symbol->dim[3] = 1;
        warning(1, "'%s' declared but never used.", "x");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "\n");
}

TEST(VicDiag, SqlErrorShiftsLineAndCounts)
{
    ChildResult r = diag_child([] {
        // The first argument is a line within the statement, counted from 1, so the reported line
        // is 7 + 3 - 1 = 9. The shift lasts for this one message: the next one is back at 7.
        vic_sql_error(3, "Unknown table 'tab'");
        give_message("after");
        yacc_error("Syntax error in expression: value 0 assumed");
        vic.line = 65535;   // a statement whose lines cross 65,535
        // Here the sum is 65535 + 3 - 1 = 65537, which must not wrap at 16 bits, and vic.line must
        // read 65535 again afterwards.
        vic_sql_error(3, "Unknown column 'c'");
        give_message("after %d", vic.line);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "prog.vc(   9): Error SQL: Unknown table 'tab'\n"
              "prog.vc(   7): after\n"
              "prog.vc(   7): Error: Syntax error in expression: value 0 assumed\n"
              "prog.vc(65537): Error SQL: Unknown column 'c'\n"
              "prog.vc(65535): after 65535\n"
              "\n  3 ERRORS    REPORTED.\n\n");
}

TEST(VicDiag, SyntaxErrorNamesTheToken)
{
    ChildResult r = diag_child([] {
        init_keytab();
        vic.current_token = looktoken(nullptr, "endwhile", 320);
        // The parser's own text is not printed; the message is built from current_token instead.
        vicyacc_error("syntax error");
        vic.current_token = &p_eof;
        // At end of input a non-zero result from the level check selects the "illegal level"
        // wording.
        vic_level_check = [] { return 1; };
        vicyacc_error("syntax error");
    });
    EXPECT_EQ(r.err,
              "prog.vc(   7): Error: 'endwhile' not expected.\n"
              "prog.vc(   7): Error: END-OF-PROGRAM at illegal level.\n"
              "\n  2 ERRORS    REPORTED.\n\n");
}

TEST(VicDiag, LongMessagesAreCutNotOverrun)
{
    ChildResult r = diag_child([] {
        std::string huge(50000, 'x');
        error("%s", huge.c_str());
    });
    EXPECT_EQ(r.status, 1);
    // The 700 bytes on top of the message size leave room for the prefix and the closing totals.
    EXPECT_LT(r.err.size(), size_t(VIC_MESSAGE_SIZE + 700));
    EXPECT_NE(r.err.find("Error: xxxx"), std::string::npos);
}

TEST(VicDiag, QuitSignalEndsTheCompile)
{
    // This case skips diag_child, so no file name or line is set and the message starts with a
    // bare colon.
    ChildResult r = vse_test::in_child([] {
        init_vic_struct();
        // The handler is installed in the child only, leaving the test process's own signal
        // handling alone. It ends the compile with status 1, so the return after raise is not
        // reached.
        signal(SIGQUIT, aborted);
        raise(SIGQUIT);
        return 99;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, ": Error: Compilation interrupted by user.\n\n  1 ERROR     REPORTED.\n\n");
}
