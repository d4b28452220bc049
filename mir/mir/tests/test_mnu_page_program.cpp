// Menus and the writing direction as 4GL programs meet them: compiled by
// the real vic, run by headless vshell, the language table xqaad110 served
// by dbdrv_ifx from the embedded database. The user's language '2' written
// right to left puts each item's text left of its number, so a hit test
// finds the item at its text; without the table the language counts as
// left to right and the failure is reported. mb.isbidi.language answers 1,
// 0 and -1; the commands 6 to 8 end the process that gives them.
#include <gtest/gtest.h>

#include <string>

#include "mir/mir/tests/menu_gen.h"
#include "tests/support/db_root.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

const char *const kProgram = R"P(
long r, i, it, w, lv, pg, kind
string name$(20), label$(20), extra$(20)
function main()
{
  vsh.mesg$(sprintf$("languages %d %d %d", mb.isbidi.language("2"), mb.isbidi.language("a"), mb.isbidi.language("z")))
  vsh.mesg$(sprintf$("again %d", mb.isbidi.language("2")))
  r = menu.control(19, "mtpbidi1")
  r = menu.control(15, 0, 24, 2, it, w, lv, pg)
  vsh.mesg$(sprintf$("at the text %d %d %d %d %d", r, it, w, lv, pg))
  r = menu.control(15, 0, 33, 2, it, w, lv, pg)
  vsh.mesg$(sprintf$("at the number %d %d %d %d %d", r, it, w, lv, pg))
  r = menu.control(13, kind, name$, label$, extra$)
  vsh.mesg$(sprintf$("choice %d %d [%s] [%s] [%s]", r, kind, strip$(name$), strip$(label$), strip$(extra$)))
  r = menu.control(22, name$)
  vsh.mesg$(sprintf$("code [%s]", strip$(name$)))
  r = activate("ocmd6")
  r = activate("ocmd7")
  r = activate("ocmd8")
  for i = 1 to 300000
  endfor
  vsh.mesg$("the menu program goes on")
  r = menu.control(6)
  vsh.mesg$("not reached")
}
)P";

// A process that gives one of the commands 6 to 8.
std::string command_program(int command)
{
  return "function main()\n{\n  long r\n  r = menu.control(" + std::to_string(command) +
         ")\n  vsh.mesg$(\"not reached\")\n}\n";
}

struct MenuRun {
    std::string messages, log;
};

// Runs the program on a root with the page file; with_table: xqaad110 in
// the dictionary and the database, with rows for '2' (right to left) and
// 'a'.
MenuRun run(bool with_table)
{
    vse_test::DbRoot db;
    EXPECT_TRUE(db.ok()) << db.setup_error();
    if (with_table) {
        db.domains("xq", "D\n:NAME:xqclan\n:TYPE:s\n:CLEN:1\nD\n:NAME:xqbidi\n:TYPE:l\n");
        db.table_dump("xqaad110", "F\n:NAME:xqaad110.clan\n:DOMA:xqclan\nF\n:NAME:xqaad110.bidi\n:DOMA:xqbidi\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("xqaad110.clan") + "\n");
        std::string error;
        EXPECT_TRUE(db.create_table("xqaad110", 0, "t_clan char(1) not null, t_bidi integer", "t_clan", &error))
            << error;
        auto r = db.sql("insert into txqaad110000 values ('2', 1);\ninsert into txqaad110000 values ('a', 0);\n");
        EXPECT_EQ(r.status, 0) << r.err;
    }
    menu_gen::PageFile page;
    page.rows = 6;
    page.columns = 60;
    page.items = {menu_gen::Item{.row = 1, .column = 30, .number = "7", .label = "Alpha", .kind = 's',
                                 .code = "stpalfa", .extra = "more"}};
    db.root().write(menu_gen::page_path("obj", "mtpbidi", 1), page.bytes());
    auto c = db.compile("bidi", kProgram);
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    for (int command : {6, 7, 8}) {
        c = db.compile("ocmd" + std::to_string(command), command_program(command));
        EXPECT_EQ(c.status, 0) << c.out << c.err;
    }
    MenuRun out;
    db.vshell("bidi", &out.messages, &out.log);
    return out;
}

TEST(MenuPrograms, ARightToLeftLanguageThroughTheDatabaseMovesTheTexts)
{
    MenuRun r = run(true);
    // '2' right to left, 'a' not, 'z' has no row; the second question for
    // '2' is answered from memory.
    EXPECT_TRUE(has(r.messages, "languages 1 0 0\nagain 1\n")) << r.messages << r.log;
    // "Alpha" (5 wide) at number column 30: its text from column 22, the
    // clickable span 22 .. 30, counted from 1 23 .. 31 (left to right it
    // would be 31 .. 39).
    EXPECT_TRUE(has(r.messages, "at the text 1 7 -1 0 -1\nat the number 1 0 -1 0 -1\n")) << r.messages;
    EXPECT_TRUE(has(r.messages, "choice 1 2 [stpalfa] [Alpha] [more]\ncode [mtpbidi1]\n")) << r.messages;
    // Each of the commands 6 to 8 ends the process that gives it, and only
    // that one.
    for (const char *text : {"mnu_control : not impl MNU_EXECUTE_CHOICE", "mnu_control :not impl MNU_EXECUTE_ZOOM_CHOICE",
                             "mnu_control :not impl MNU_FIND_ITEM"})
        EXPECT_TRUE(has(r.log, text)) << text << "\n" << r.log;
    EXPECT_TRUE(has(r.messages, "the menu program goes on\n")) << r.messages;
    EXPECT_FALSE(has(r.messages, "not reached")) << r.messages;
}

TEST(MenuPrograms, WithoutTheLanguageTableMenusRunLeftToRight)
{
    MenuRun r = run(false);
    EXPECT_TRUE(has(r.messages, "languages -1 -1 -1\nagain -1\n")) << r.messages << r.log;
    EXPECT_TRUE(has(r.log, "ZSSislang_bidi")) << r.log;
    EXPECT_TRUE(has(r.messages, "at the text 1 0 -1 0 -1\nat the number 1 7 -1 0 -1\n")) << r.messages;
    EXPECT_FALSE(has(r.messages, "not reached")) << r.messages;
}

}  // namespace
