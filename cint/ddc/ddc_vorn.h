/* The data-collection-device link: what an outside driver program for
 * shop-floor devices links to talk to its DDC server, a 4GL process in a
 * virtual machine that this library can start without a user interface.
 *
 * Traffic runs over message slots (System V message queues): requests go to
 * the server, replies, pending list-record notices and list records come
 * back. A 16-byte shared block with three semaphores lets the driver's own
 * processes share the server state and counters; the menu, function and
 * combined-field definitions the server sends at start are held as trees.
 *
 * Invariants:
 *  - every message text is at most DDC_MSGLEN bytes with its terminating
 *    zero; a received text is cut there and terminated, so no field read
 *    from it runs past the message;
 *  - every change of a word of the shared block is made under its
 *    semaphore; the semaphores are taken with SEM_UNDO, so a driver process
 *    that dies holding one does not stop the others;
 *  - the queues are the user's own (0600), as the post boxes of the
 *    virtual machine require; the shared block, its semaphores and the key
 *    files are 0660 with the installation root's group; a key file is made
 *    exclusively and never opened through a link;
 *  - a menu is linked below a menu line at most once and never below a menu
 *    of its own name, so the trees have no cycles.
 *
 * The header is plain C so that driver programs may be written in C. */
#ifndef DDC_VORN_H
#define DDC_VORN_H

#ifdef __cplusplus
extern "C" {
#endif

/* Longest message text, its terminating zero included. */
#define DDC_MSGLEN 1024
/* Room of the text buffer of ddc_get_LVFrecord. */
#define DDC_LVF_TEXT_SIZE 16

/* Message types. */
enum ddc_message_type {
    DDC_MT_REQUEST = 1,
    DDC_MT_END = 2,
    DDC_MT_FORM_FIELD = 3,
    DDC_MT_MENU_LINE = 4,
    DDC_MT_COMBINED = 5,
    DDC_MT_ACK = 6,
    DDC_MT_DEFS_END = 7,
    DDC_MT_INIT = 8,
    DDC_MT_LIST_START = 9,
    DDC_MT_LIST_ELEM = 10,
    DDC_MT_LIST_END = 11,
    DDC_MT_LIST_REPEAT = 12,
    DDC_MT_DEF_HEADER = 13,
    DDC_MT_END_REQ = 19,
    DDC_MT_HANDSHAKE = 21
};

/* One slot message. The type is the native long that msgsnd expects. */
typedef struct DdcMessage {
    long mtype;
    char mtext[DDC_MSGLEN];
} DdcMessage;

/* A request (the caller's record; texts may be none, which sends an empty
 * field). ddc_free_REQUEST_memory frees the terminal id, t1 to t6, every
 * extra text, the array and the record: t7 to t10 stay the caller's. */
typedef struct DDC_REQUEST {
    char *terminal_id;
    int kind;
    int n_extra;
    char *t1, *t2, *t3, *t4, *t5, *t6, *t7, *t8, *t9, *t10;
    char **extra;
} DDC_REQUEST;

/* A reply, filled from a type-1 message; the caller provides the text
 * buffers (a buffer that is none is skipped). The numbers in brackets are
 * the buffer sizes; field8 to field10 and rest hold DDC_MSGLEN bytes. */
typedef struct DDC_REPLY {
    char *field1;    /* [15] the terminal id */
    int num3;        /* field 3, -1 when missing */
    int num4;        /* field 4, -1 when missing; 0 or 1 completes the request */
    int num5;        /* field 5, -1 when missing */
    char *field11;   /* [15] */
    char *field12;   /* [41] */
    char *field6;    /* [13] */
    char *field13;   /* [5] */
    char *field7;    /* [13] */
    char *field8, *field9, *field10;
    char *rest;      /* after field 13, each separator a blank */
} DDC_REPLY;

/* The header of a pending list record (type-9 notice). */
typedef struct DDC_LVF_HEADER {
    char *field3;   /* [9] */
    char *field6;   /* [15] */
    int num4;       /* -1 when missing */
    int num5;       /* -1 when missing */
} DDC_LVF_HEADER;

/* A list repeat (type 12). */
typedef struct DDC_LVF_REPEAT {
    char *terminal_id;
    char *text_a;
    char *text_b;
    int number;
} DDC_LVF_REPEAT;

/* A list record kept by the caller: ddc_free_LVFrecord frees both texts
 * and the record. */
typedef struct DDC_LVF_RECORD {
    char *terminal;
    char *data;
} DDC_LVF_RECORD;

/* The output and LVF slot ids of ddc_open_driver_queues (-1 on failure). */
typedef struct DDC_QUEUES {
    int out;
    int lvf;
} DDC_QUEUES;

/* A list of group names (ddc_group_selection; the selected groups). */
typedef struct DDC_GROUP {
    char *name;
    struct DDC_GROUP *next;
} DDC_GROUP;

/* --- menus, functions (forms) and combined fields ------------------------- */

/* One form field; members are named after the message field they come
 * from. An empty message field leaves its member unset (none or 0). */
typedef struct DDC_FIELD {
    char *text7;
    char char14;
    char *text13;
    long num6, num15, num16, num18, num17, num9;
    char *text21, *text19, *text20, *text22;
    long num23;
    char *text8, *text10, *text11;
    long num24, num25;
    struct DDC_FIELD *next;
} DDC_FIELD;

typedef struct DDC_COMBINED_FIELD {
    char *text3;
    char *text6;
    long num7;
    struct DDC_COMBINED_FIELD *next;
} DDC_COMBINED_FIELD;

/* A function (form). Without fields it is the placeholder of a menu line
 * until the form with its code and name arrives. */
typedef struct DDC_FORM {
    char code[15];
    char name[41];
    char text[5];
    long number;
    int n_fields;
    DDC_FIELD *fields;
    DDC_COMBINED_FIELD *combined;
} DDC_FORM;

struct DDC_MENU_LINE;

typedef struct DDC_MENU {
    char name[15];
    struct DDC_MENU_LINE *lines;
    int n_lines;
} DDC_MENU;

typedef struct DDC_MENU_LINE {
    char submenu_name[41];
    char text[41];
    DDC_MENU *submenu;
    DDC_FORM *function;
    struct DDC_MENU_LINE *next;
} DDC_MENU_LINE;

typedef struct DDC_MENU_ENTRY {
    char root[15];
    DDC_MENU *menu;
    struct DDC_MENU_ENTRY *next;
} DDC_MENU_ENTRY;

/* --- supplied by the driver program --------------------------------------- */

/* Longest request text sent. */
extern int allowed_msglen;
/* 0 no log, 1 log with local time, other values with universal time. */
extern int ddc_logging;
/* Highest message type a reply wait takes (19 once communication starts). */
extern int regular_num;
/* 0 sent, -1 failed. */
int drv_msgsnd(int queue, void *message, int length, int flags);
/* The text length, or -1 with errno (ENOMSG: nothing there). type 0 any,
 * negative: the lowest type up to its absolute value; wait 1 waits. */
int drv_msgrcv(int queue, void *message, int size, long type, int wait);
char *strcopy(char *target, const char *source);
char *strgcat(char *target, const char *source);

/* --- state of the link ------------------------------------------------------ */

extern char separation_char;   /* read side, initially ',' */
extern char sep[2];            /* write side, empty until set */
extern int msgid_in, msgid_out, msgid_LVF;
extern DDC_MENU_ENTRY *ddc_menulist;
extern DDC_GROUP *ddc_selected_groups;

/* --- the link --------------------------------------------------------------- */

int ddc_start_vshell(const char *a1, const char *a2, const char *a3, const char *a4, const char *a5);
int ddc_start_server(const char *program, const char *a1, const char *a2, const char *a3, const char *a4,
                     const char *a5, const char *a6);
int ddc_set_separation(const char *text);
int ddc_create_server_queue(const char *file);
int ddc_create_driver_queues(const char *in_file, const char *lvf_file);
int ddc_open_server_queue(const char *out_file, int order);
DDC_QUEUES ddc_open_driver_queues(const char *out_file, const char *lvf_file, int order);
int ddc_init_mem(void);
int ddc_group_selection(const DDC_GROUP *groups);
int ddc_start_communications(void);
int ddc_send_request(const DDC_REQUEST *request);
int ddc_send_LVF_repeat(const DDC_LVF_REPEAT *repeat);
int ddc_get_reply(DDC_REPLY *reply, DDC_LVF_HEADER *header, DDC_LVF_HEADER *header2, int wait);
int ddc_get_LVFrecord(char *terminal, char *data, int size, int *number, char *text);
int ddc_get_LVFs_pending(void);
int ddc_stop_server(void);
int ddc_ready_to_stop(void);
int ddc_abort_immediately(void);
int ddc_free_REQUEST_memory(DDC_REQUEST *request);
int ddc_free_REPLY_memory(DDC_REPLY *reply);
int ddc_free_LVF_HEADER_memory(DDC_LVF_HEADER *header);
int ddc_free_LVF_REPEAT_memory(DDC_LVF_REPEAT *repeat);
int ddc_free_LVFrecord(DDC_LVF_RECORD *record);
int ddc_terminal_list(void);

/* The driver id and flags of the initiating message ("" and '0' before). */
const char *ddc_driver_id(void);
char ddc_send_functions_flag(void);
char ddc_send_menus_flag(void);
/* Word n (0 to 3) of the shared block, -1 without one. */
int ddc_shared_word(int n);

/* Field n (from 1) of text up to the next separation_char, cut to size - 1
 * bytes and terminated: its length, 0 when empty, -1 when the text has
 * fewer fields. */
int get_field_of_msg(int n, const char *text, char *buffer, int size);
/* The field at *cursor, cut and terminated as above; the cursor moves past
 * its separator (none after the last field). Its length, -1 when the
 * cursor is none. */
int get_next_field(const char **cursor, char *buffer, int size);

/* --- menus and forms -------------------------------------------------------- */

int ddc_get_menus_functions(void);
DDC_MENU_ENTRY *ddc_get_menu_list(void);
DDC_MENU *ddc_get_mainmenu_entry(const char *root);
DDC_MENU_LINE *ddc_get_menu_line(const DDC_MENU *menu, int n);
int ddc_is_line_a_submenu(const DDC_MENU_LINE *line);
int ddc_is_line_a_function(const DDC_MENU_LINE *line);
DDC_MENU *ddc_get_submenu(const DDC_MENU_LINE *line);
DDC_FORM *ddc_get_form(const DDC_MENU_LINE *line);
DDC_FIELD *ddc_get_form_field(const DDC_FORM *form, int n);
int ddc_free_menu_memory(DDC_MENU_ENTRY *list);

#ifdef __cplusplus
}
#endif

#endif
