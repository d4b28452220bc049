// DDC menus, functions and combined fields from a scripted server: the
// trees built and linked, placeholders replaced by their forms, the -1
// paths of the building, a menu of its own name kept out of its tree, the
// accessors' edge cases and the freeing.
#include "cint/ddc/tests/ddc_driver.h"

#include <vector>

namespace ddc_test {
namespace {

using DdcMenus = DdcFixture;

void header(const char *root, const char *kind, int count)
{
    ASSERT_TRUE(put(msgid_in, DDC_MT_DEF_HEADER, std::string(root) + ",DDC_DEF," + kind + "," + std::to_string(count)));
}

void line(const std::string &text) { ASSERT_TRUE(put(msgid_in, DDC_MT_MENU_LINE, text)); }

// A form-field message: field n is given[n] (1-based); the form's name,
// code, 4-character text and number are fields 3, 4, 5 and 12.
std::string field_message(const std::string &name, const std::string &code, const std::string &f7)
{
    std::vector<std::string> f = {"",     "MAIN", "F",    name,   code,  "ABCDE", "6",   f7,    "text8",
                                  "9",    "t10",  "t11",  "12",   "t13", "yes",   "15",  "16",  "17",
                                  "18",   "t19",  "t20",  "t21",  "t22", "23",    "24",  "25"};
    std::string text;
    for (size_t i = 1; i < f.size(); i++) text += (i > 1 ? "," : "") + f[i];
    return text;
}

void end_of_definitions() { ASSERT_TRUE(put(msgid_in, DDC_MT_DEFS_END, "SRV,DDC_DEFS_END")); }

// The main menu with a submenu line and a process line, the submenu with a
// process line, the form of "Booking" with two fields and its combined
// fields.
void send_definitions()
{
    header("MAIN", "DDC_MENU", 2);
    line("MAIN,L,SUB1,Go to sub,submenu,MAINMENU");
    line("MAIN,L,,Book,process,MAINMENU,F001,Booking");
    header("MAIN", "DDC_MENU", 1);
    line("MAIN,L,,Count,process,SUB1,F002,Counting");
    header("MAIN", "DDC_FUNCTION", 2);
    ASSERT_TRUE(put(msgid_in, DDC_MT_FORM_FIELD, field_message("Booking", "F001", "first")));
    ASSERT_TRUE(put(msgid_in, DDC_MT_FORM_FIELD, field_message("Booking", "F001", "")));
    header("MAIN", "DDC_COMBINED_FIELD", 2);
    ASSERT_TRUE(put(msgid_in, DDC_MT_COMBINED, "MAIN,C,one,x,y,six,7"));
    ASSERT_TRUE(put(msgid_in, DDC_MT_COMBINED, "MAIN,C,two,Booking,F001,,8"));
}

TEST_F(DdcMenus, MenusFormsAndCombinedFieldsAreLinkedIntoOneTree)
{
    connect("DRV01,DDC_INIT,1,1", false);
    send_definitions();
    end_of_definitions();
    ASSERT_EQ(ddc_get_menus_functions(), 0);

    DDC_MENU_ENTRY *list = ddc_get_menu_list();
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->root, "MAIN");
    EXPECT_EQ(list->next, nullptr);   // the submenu was linked, not added
    DDC_MENU *main_menu = ddc_get_mainmenu_entry("MAIN");
    ASSERT_NE(main_menu, nullptr);
    EXPECT_STREQ(main_menu->name, "MAINMENU");
    EXPECT_EQ(main_menu->n_lines, 2);

    DDC_MENU_LINE *to_sub = ddc_get_menu_line(main_menu, 1);
    ASSERT_NE(to_sub, nullptr);
    EXPECT_STREQ(to_sub->text, "Go to sub");
    EXPECT_EQ(ddc_is_line_a_submenu(to_sub), 1);
    EXPECT_EQ(ddc_is_line_a_function(to_sub), 0);
    DDC_MENU *sub = ddc_get_submenu(to_sub);
    ASSERT_NE(sub, nullptr);
    EXPECT_STREQ(sub->name, "SUB1");
    // The submenu's process line keeps its placeholder: no form came for it.
    DDC_FORM *counting = ddc_get_form(ddc_get_menu_line(sub, 1));
    ASSERT_NE(counting, nullptr);
    EXPECT_STREQ(counting->code, "F002");
    EXPECT_EQ(counting->n_fields, 0);

    DDC_MENU_LINE *book = ddc_get_menu_line(main_menu, 2);
    EXPECT_EQ(ddc_is_line_a_function(book), 1);
    EXPECT_EQ(ddc_is_line_a_submenu(book), 0);
    DDC_FORM *form = ddc_get_form(book);
    ASSERT_NE(form, nullptr);
    EXPECT_STREQ(form->name, "Booking");
    EXPECT_STREQ(form->code, "F001");
    EXPECT_STREQ(form->text, "ABCD");
    EXPECT_EQ(form->number, 12);
    EXPECT_EQ(form->n_fields, 2);

    DDC_FIELD *f = ddc_get_form_field(form, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->text7, "first");
    EXPECT_EQ(f->char14, 'y');
    EXPECT_STREQ(f->text13, "t13");
    EXPECT_EQ(f->num6, 6);
    EXPECT_EQ(f->num15, 15);
    EXPECT_EQ(f->num16, 16);
    EXPECT_EQ(f->num17, 17);
    EXPECT_EQ(f->num18, 18);
    EXPECT_EQ(f->num9, 9);
    EXPECT_STREQ(f->text19, "t19");
    EXPECT_STREQ(f->text20, "t20");
    EXPECT_STREQ(f->text21, "t21");
    EXPECT_STREQ(f->text22, "t22");
    EXPECT_EQ(f->num23, 23);
    EXPECT_STREQ(f->text8, "text8");
    EXPECT_STREQ(f->text10, "t10");
    EXPECT_STREQ(f->text11, "t11");
    EXPECT_EQ(f->num24, 24);
    EXPECT_EQ(f->num25, 25);
    DDC_FIELD *second = ddc_get_form_field(form, 2);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->text7, nullptr);   // an empty field leaves its member unset

    ASSERT_NE(form->combined, nullptr);
    EXPECT_STREQ(form->combined->text3, "one");
    EXPECT_STREQ(form->combined->text6, "six");
    EXPECT_EQ(form->combined->num7, 7);
    ASSERT_NE(form->combined->next, nullptr);
    EXPECT_STREQ(form->combined->next->text3, "two");
    EXPECT_EQ(form->combined->next->text6, nullptr);
    EXPECT_EQ(form->combined->next->next, nullptr);

    EXPECT_EQ(ddc_free_menu_memory(ddc_menulist), 1);
    EXPECT_EQ(ddc_get_menu_list(), nullptr);
}

TEST_F(DdcMenus, AccessorsAnswerNoneOutsideTheirRange)
{
    connect("DRV01,DDC_INIT,1,1", false);
    send_definitions();
    end_of_definitions();
    ASSERT_EQ(ddc_get_menus_functions(), 0);
    DDC_MENU *m = ddc_get_mainmenu_entry("MAIN");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ddc_get_menu_line(m, 0), nullptr);
    EXPECT_EQ(ddc_get_menu_line(m, 3), nullptr);
    EXPECT_EQ(ddc_get_menu_line(m, -1), nullptr);
    EXPECT_EQ(ddc_get_menu_line(nullptr, 1), nullptr);
    EXPECT_EQ(ddc_get_mainmenu_entry("OTHER"), nullptr);
    EXPECT_EQ(ddc_get_mainmenu_entry(nullptr), nullptr);
    EXPECT_EQ(ddc_is_line_a_submenu(nullptr), -1);
    EXPECT_EQ(ddc_is_line_a_function(nullptr), -1);
    EXPECT_EQ(ddc_get_submenu(nullptr), nullptr);
    EXPECT_EQ(ddc_get_form(nullptr), nullptr);
    EXPECT_EQ(ddc_get_submenu(ddc_get_menu_line(m, 2)), nullptr);
    DDC_FORM *form = ddc_get_form(ddc_get_menu_line(m, 2));
    EXPECT_EQ(ddc_get_form_field(form, 0), nullptr);
    EXPECT_EQ(ddc_get_form_field(form, 3), nullptr);
    EXPECT_EQ(ddc_get_form_field(nullptr, 1), nullptr);
    EXPECT_EQ(ddc_free_menu_memory(nullptr), 1);
}

TEST_F(DdcMenus, AnUnreferencedMenuAndOneOfItsOwnNameBecomeRootEntries)
{
    connect("DRV01,DDC_INIT,1,1", false);
    // A menu "A" whose line names a submenu "A": a second menu "A" would be
    // linked below a menu of its own name, so it becomes a root entry.
    header("R1", "DDC_MENU", 1);
    line("R1,L,A,Again,submenu,A");
    header("R1", "DDC_MENU", 1);
    line("R1,L,,Leaf,process,A,F9,Nine");
    // A menu nobody names: a new root entry at the head.
    header("R2", "DDC_MENU", 1);
    line("R2,L,,Other,process,LONELY,F8,Eight");
    end_of_definitions();
    ASSERT_EQ(ddc_get_menus_functions(), 0);
    DDC_MENU_ENTRY *e = ddc_get_menu_list();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->root, "R2");
    EXPECT_STREQ(e->menu->name, "LONELY");
    ASSERT_NE(e->next, nullptr);
    EXPECT_STREQ(e->next->root, "R1");
    EXPECT_STREQ(e->next->menu->name, "A");
    EXPECT_STREQ(e->next->menu->lines->text, "Leaf");
    ASSERT_NE(e->next->next, nullptr);
    EXPECT_STREQ(e->next->next->menu->lines->text, "Again");
    EXPECT_EQ(e->next->next->menu->lines->submenu, nullptr);
    EXPECT_EQ(e->next->next->next, nullptr);
}

struct FailCase {
    const char *what;
    void (*script)();
    int receive_failure;   // receives before one fails, -1 none
};

TEST_F(DdcMenus, BuildingFailsOnUnmatchedFunctionsAndBadMessages)
{
    static const FailCase cases[] = {
        {"a function that matches no placeholder",
         [] {
             header("MAIN", "DDC_MENU", 1);
             line("MAIN,L,,Book,process,MAINMENU,F001,Booking");
             header("MAIN", "DDC_FUNCTION", 1);
             ASSERT_TRUE(put(msgid_in, DDC_MT_FORM_FIELD, field_message("Booking", "F999", "x")));
         },
         -1},
        {"combined fields without their form",
         [] {
             header("MAIN", "DDC_COMBINED_FIELD", 1);
             ASSERT_TRUE(put(msgid_in, DDC_MT_COMBINED, "MAIN,C,one,Nobody,F0,six,7"));
         },
         -1},
        {"a message that is not a header", [] { line("MAIN,L,,Book,process,M,F1,B"); }, -1},
        {"a header of an unknown kind", [] { header("MAIN", "DDC_SOMETHING", 1); }, -1},
        {"a receive failure inside a set",
         [] {
             header("MAIN", "DDC_MENU", 2);
             line("MAIN,L,,Book,process,MAINMENU,F001,Booking");
         },
         2},
    };
    connect("DRV01,DDC_INIT,1,1", false);
    for (const FailCase &c : cases) {
        c.script();
        fail_receive_after = c.receive_failure;
        EXPECT_EQ(ddc_get_menus_functions(), -1) << c.what;
        fail_receive_after = -1;
        ddc_free_menu_memory(ddc_menulist);
        while (take(msgid_in) != "none") {
        }
    }
    // A header with no messages is passed over.
    header("MAIN", "DDC_MENU", 0);
    end_of_definitions();
    EXPECT_EQ(ddc_get_menus_functions(), 0);
    EXPECT_EQ(ddc_get_menu_list(), nullptr);
}

TEST_F(DdcMenus, NothingIsReceivedWhenTheServerSendsNoMenusOrNoFunctions)
{
    for (const char *init : {"DRV01,DDC_INIT,1,0", "DRV01,DDC_INIT,0,1"}) {
        connect(init, false);
        send_definitions();
        EXPECT_EQ(ddc_get_menus_functions(), 0) << init;
        EXPECT_EQ(ddc_get_menu_list(), nullptr);
        EXPECT_EQ(take(msgid_in, DDC_MT_DEF_HEADER), "13:MAIN,DDC_DEF,DDC_MENU,2");   // left where it was
        ddc_abort_immediately();
        msgctl(server, IPC_RMID, nullptr);
        server = -1;
    }
}

}  // namespace
}  // namespace ddc_test
