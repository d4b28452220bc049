// The object loader on objects written by the test assembler: loading from
// disk and from a shared-memory directory entry made by the test, instances
// with their tables, lazy function symbols, library linking, shared use
// counts, the header checks and damaged objects (every section boundary
// truncated, bytes flipped) refused without a crash.
#include "mir/mir/loader.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/table.h"
#include "lib/dbc/dbc.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/vmservices.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

// The static object directory, in a private IPC namespace where the machine
// allows it; set before anything asks for the directory kind.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

// The test's data dictionary: domains by name, replacing the stand-in.
static std::map<std::string, DdDomain> test_domains;
// The result points into the map itself, so it stays good until the entry is erased; SetUp clears
// the map before each test. An unknown name gives null, which ProgramDomainsFollowTheDictionary
// expects to make the load fail.
const DdDomain *dddomain_with_read(const char *name)
{
    auto it = test_domains.find(name);
    return it == test_domains.end() ? nullptr : &it->second;
}

namespace {

// The hook set in CopyWithOtherDomainLengthsIsIgnored is a lambda without captures, so the text it
// appends to must have static storage.
std::string test_log;   // what the VM log received while the hook was set

using Bytes = std::vector<unsigned char>;

// Collects the identifiers of the System V objects that the kernel lists in this table. LoaderShm
// takes one set before a test and one after it, and equal sets mean nothing was left behind. A
// table that cannot be opened gives an empty set.
std::set<long> sysv_ids(const char *table)
{
    std::set<long> ids;
    std::ifstream in(std::string("/proc/sysvipc/") + table);
    std::string line;
    // The first line holds the column headings and is dropped.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key, id;
        // The identifier is the second column, after the key. A line whose first two fields are
        // not numbers adds nothing.
        if (f >> key >> id) ids.insert(id);
    }
    return ids;
}

// A 4GL process to load into: header, own memory group, fresh registers.
struct TestProcess {
    ProcessHeader header{};
    CpuState saved{};
    // Reserves the memory group but does not make the process current; that takes enter(). The
    // group is given back by end(), not by a destructor, so end() has to run before the object
    // goes away.
    explicit TestProcess(int pid)
    {
        header.pid = pid;
        header.memory_id = mal_reserve_id(0, 0);
    }
    // Switches the one global register set _cpu to this process. Entering the process that is
    // already current must change nothing: its header.cpu is older than _cpu, and copying it back
    // would undo what ran since.
    void enter()
    {
        if (proces_header == &header) return;
        if (proces_header) proces_header->cpu = _cpu;   // the one running keeps its registers
        proces_header = &header;
        _cpu = header.cpu;
    }
    // Stores whatever _cpu holds into this header, so call it for the process that is current.
    // Afterwards no process is current and the registers are zero, and the next enter() has
    // nothing to save.
    void leave()
    {
        header.cpu = _cpu;
        proces_header = nullptr;
        _cpu = CpuState{};
    }
    // Drops the process's use of its objects and then frees its memory group.
    // ProcessesShareTheObjectInCore has already called update_oics for its processes when TearDown
    // comes here, so a second call for the same header has to be harmless.
    void end()
    {
        enter();
        update_oics(&header);
        leave();
        mal_free_id(header.memory_id);
    }
};

class Loader : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Member initialisers run when the fixture is constructed, before SetUp, so these two keep the
    // values from before the test for TearDown to put back.
    int saved_iso = is_iso88591;
    int saved_factor = locale.internal_factor;
    // Owns the processes made by process(). TearDown ends and deletes what is still listed, so a
    // test that deletes one itself must take it off the list first.
    std::vector<TestProcess *> procs;

    // Gives each test its own root directory, new library hash tables, an empty dictionary and
    // zero registers, so no state of an earlier test decides how a load turns out.
    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        test_domains.clear();
        _cpu = CpuState{};
    }
    void TearDown() override
    {
        // A test may finish with its last process still current. With two processes, ending the
        // first enters it, which saves the registers of the second, and ending the second then
        // picks them up again. The globals are restored only after this loop.
        for (TestProcess *p : procs) {
            p->end();
            delete p;
        }
        is_iso88591 = saved_iso;
        locale.internal_factor = saved_factor;
        proces_header = nullptr;
    }
    // Writes an object; returns its path.
    std::string write(const std::string &name, const std::string &text)
    {
        std::string path = root.path("obj/" + name);
        // The empty file is written through the test root first, so that the path exists when the
        // assembler writes the object to it.
        root.write("obj/" + name, "");
        std::string error;
        // EXPECT and not ASSERT, because the fatal form returns without a value and cannot be used
        // in a function that returns a string.
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    }
    // Makes a process and leaves it current. Pids follow the length of the list: the first is 100,
    // the next 101. The list owns the result.
    TestProcess *process()
    {
        auto *p = new TestProcess(100 + int(procs.size()));
        procs.push_back(p);
        p->enter();
        return p;
    }
};

// The tests rely on the order here. Symbols are numbered from 0 as declared: a, b, c, g, gs are 0
// to 4; main is function 0 and helper is function 1. Only the debug word makes the object keep its
// function names, and the two LINE instructions give the line count of 2.
const char kMain[] = R"(
    object debug
    var a long
    var b string 10
    var c double
    var g long extern
    var gs string fixed extern 20
    string "hello"
    double 2.5
    function main args a &b locals c externs g
        LINE 1 "main.4gl"
        PUSH a
        PUSHFP 2.5
        JSR load_dll 1
        JSR no_such_builtin 0
        LINE 2 "main.4gl"
        RET
    end
    function helper
        RET
    end
)";

TEST_F(Loader, LoadsFromDiskIntoAnInstance)
{
    std::string path = write("omain", kMain);
    process();
    uint32_t flags = 0;
    // Standard error is captured so that the test can require a load without any message.
    testing::internal::CaptureStderr();
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "");
    EXPECT_TRUE(flags & OBJ_DEBUG);
    EXPECT_STREQ(proces_header->object_name, "omain");

    ObjectInProcess *inst = _cpu.object;
    ASSERT_NE(inst, nullptr);
    // Two levels are looked up: the object in core, found by path and counted by its users, and
    // the instance that belongs to this process and points to it.
    LoadedObject *o = search_object_in_core(path.c_str());
    ASSERT_EQ(inst->object, o);
    EXPECT_EQ(o->use_count, 1);
    EXPECT_EQ(o->from_shm, 0);
    EXPECT_EQ(get_tiv_from_object(o), 1);
    EXPECT_EQ(search_object_in_process(path.c_str()), inst);

    // Functions: names kept (debug), entries at their SUB_TEXT.
    ASSERT_EQ(inst->function_count, 2);
    EXPECT_STREQ(inst->functions[0].name, "main");
    EXPECT_STREQ(inst->functions[1].name, "helper");
    EXPECT_EQ(inst->functions[0].code[0], SUB_TEXT);
    EXPECT_EQ(inst->functions[1].code[0], SUB_TEXT);
    EXPECT_EQ(inst->functions[0].owner, inst);
    // Built-ins: a known name gets its function, an unknown one the stand-in.
    ASSERT_EQ(inst->builtin_count, 2);
    // The call to load_dll comes first in main and the unknown name second, which fixes the order
    // of the two entries.
    EXPECT_EQ(inst->builtins[0], &dll_load_dll);
    EXPECT_EQ(inst->builtins[1], &undefined_vshell_function);
    // Constants.
    ASSERT_NE(inst->doubles, nullptr);
    EXPECT_EQ(inst->doubles[0], 2.5);
    // Six bytes, the five letters and the closing zero, so the constant must be stored terminated.
    EXPECT_NE(memmem(inst->strings_start, inst->strings_end - inst->strings_start, "hello", 6),
              nullptr);
    // Registers of the main object.
    EXPECT_EQ(_cpu.functions, inst->functions);
    EXPECT_EQ(_cpu.builtins, inst->builtins);
    EXPECT_EQ(_cpu.doubles, inst->doubles);
    EXPECT_EQ(inst->line_count, 2);   // a debug object counts its LINE instructions

    // Externals are cells at once, with storage; the rest waits.
    VmValueCell *g = get_symbol("g");
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(g->flags & SYM_EXTERN);
    VmValueCell *gs = get_symbol("gs");
    ASSERT_NE(gs, nullptr);
    ASSERT_NE(gs->value.p.data, nullptr);
    EXPECT_EQ(gs->size, 20);
    EXPECT_EQ(std::string(gs->value.p.data, 20), std::string(20, ' '));   // FIXED: blanks
    // g is the fourth variable declared, so its slot is 3, and the slot holds the same cell that
    // the lookup by name returns.
    EXPECT_EQ(inst->symbols[3], g);
    // Symbol a has no cell yet, but its slot is not null either. The next test takes this pointer
    // and checks that the first call replaces it.
    EXPECT_EQ(inst->symbols[0] == static_cast<void *>(nullptr), false);
}

TEST_F(Loader, FunctionSymbolsAreMadeAtFirstCall)
{
    std::string path = write("omain", kMain);
    process();
    uint32_t flags;
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    ObjectInProcess *inst = _cpu.object;
    // The slot's content before the first call, kept to show that allocation puts a new cell
    // there.
    void *record_a = inst->symbols[0];
    ASSERT_EQ(allocate_function_symbols(inst, 0), 0);
    // The casts hold only after allocate_function_symbols has returned 0; until then the slots of
    // a, b and c do not hold their final cells.
    auto *a = static_cast<VmValueCell *>(inst->symbols[0]);
    auto *b = static_cast<VmValueCell *>(inst->symbols[1]);
    auto *c = static_cast<VmValueCell *>(inst->symbols[2]);
    ASSERT_NE(a, record_a);
    EXPECT_STREQ(a->name, "a");
    EXPECT_EQ(a->flags & SYM_KIND, SYM_LONG);
    EXPECT_STREQ(b->name, "b");
    // The size is the declared length of 10, with storage already attached although nothing was
    // assigned.
    EXPECT_EQ(b->size, 10);
    ASSERT_NE(b->value.p.data, nullptr);
    EXPECT_EQ(c->flags & SYM_KIND, SYM_DOUBLE);
    EXPECT_EQ(hash_search(inst->symbol_hash, "b"), b);   // named statics of the instance
    EXPECT_EQ(inst->symbols[3], get_symbol("g"));        // the external kept its cell
    // Once per instance: a second call changes nothing.
    ASSERT_EQ(allocate_function_symbols(inst, 0), 0);
    EXPECT_EQ(inst->symbols[1], b);
    // The object has functions 0 and 1, so number 7 is out of range and must be refused instead of
    // indexing past the table.
    EXPECT_EQ(allocate_function_symbols(inst, 7), -1);
}

// Without the debug word the function names are not kept, so the exports are the source of the
// names: libfun for function 0 and other for function 1. The external g is a long, as in kMain, so
// the two can be loaded together.
const char kLib[] = R"(
    object dll
    var g long extern
    export libfun
    export other
    function libfun
        RET
    end
    function other
        RET
    end
)";

TEST_F(Loader, LibraryFunctionsLinkAndUnnamedFunctionsGetNumbers)
{
    std::string lib = write("olib", kLib);
    // Nothing is written at this path, so library 1 of the caller cannot be opened.
    std::string missing = root.path("obj/onothere");
    // Libraries count from 1 in the order of the dll lines: the absent one is 1 and olib is 2. The
    // functions count from 0: main is 0, libfun is 1 and nowhere is 2. The number after extern
    // names the library in which to look first.
    std::string main = write("ocaller", "dll " + missing + "\ndll " + lib + R"(
        function main
            RET
        end
        function libfun extern 1
        function nowhere extern 2
    )");
    process();
    uint32_t flags;
    // The load succeeds although library 1 does not exist, because libraries are opened when a
    // function is linked and not when the caller is loaded.
    ASSERT_EQ(make_process_new(main.c_str(), &flags), 0);
    ObjectInProcess *inst = _cpu.object;
    // No names kept: a function without prototype is named by its number.
    EXPECT_STREQ(inst->functions[0].name, "<0>");
    EXPECT_STREQ(inst->functions[1].name, "libfun");   // externals keep their names
    // No code address until link_function has found the function.
    EXPECT_EQ(inst->functions[1].code, nullptr);
    EXPECT_EQ(inst->library_count, 2);

    // Library 1 cannot be loaded: the remaining libraries are searched.
    testing::internal::CaptureStderr();
    // libfun names library 1, whose load fails with a message; the search then goes on to library
    // 2, which exports it. The failure of one library is therefore reported but does not fail the
    // link.
    ASSERT_EQ(link_function(&inst->functions[1]), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't read session or object"), std::string::npos) << err;
    ObjectInProcess *li = search_object_in_process(lib.c_str());
    ASSERT_NE(li, nullptr);
    EXPECT_EQ(inst->functions[1].owner, li);
    EXPECT_EQ(inst->functions[1].code, li->functions[0].code);
    // Linking also moves the registers to the library, ready for the call. That is why the test
    // sets _cpu.object back to the caller before each further link.
    EXPECT_EQ(_cpu.object, li);
    EXPECT_EQ(_cpu.functions, li->functions);
    // The library without names: exported functions get their prototype names.
    EXPECT_STREQ(li->functions[0].name, "libfun");
    EXPECT_STREQ(li->functions[1].name, "other");
    // The export table maps a name to the function's number in the library, here 1 because other
    // is the second function. An unknown name gives null.
    EXPECT_EQ(bin_dll_srch(li->object, "other")->function_number, 1);
    EXPECT_EQ(bin_dll_srch(li->object, "absent"), nullptr);
    // Linked once: the entry keeps its instance.
    _cpu.object = inst;
    ASSERT_EQ(link_function(&inst->functions[1]), 0);
    EXPECT_EQ(_cpu.object, li);

    _cpu.object = inst;
    testing::internal::CaptureStderr();
    // Neither library can supply this function: the first does not load and olib has no such
    // export. The link fails with a message that names the function.
    EXPECT_EQ(link_function(&inst->functions[2]), -1);
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Dynamic Link failure function 'nowhere'"), std::string::npos) << err;

    // load_dll returns the instance it has, counting every return.
    int before = li->refcount;
    // The library is already in this process, so the same instance comes back and its count goes
    // up by one.
    EXPECT_EQ(load_dll(lib.c_str(), 0), li);
    EXPECT_EQ(li->refcount, before + 1);
}

TEST_F(Loader, ExplicitLoadsComeFirstInTheSearch)
{
    // Both libraries export libfun, so the owner of the linked function shows which one was
    // searched first.
    std::string lib1 = write("olib1", kLib);
    std::string lib2 = write("olib2", kLib);
    // The caller's own list names only olib1. olib2 can come into the search through nothing but
    // the load_dll call below.
    std::string main = write("omain2", "dll " + lib1 + R"(
        function main
            RET
        end
        function libfun extern 1
    )");
    process();
    uint32_t flags;
    ASSERT_EQ(make_process_new(main.c_str(), &flags), 0);
    ObjectInProcess *inst = _cpu.object;
    // load_dll(lib2, overload first) as 4GL code calls it: argument 1 at the
    // stack top, argument 2 one entry above.
    char text[256];
    std::snprintf(text, sizeof text, "%s", lib2.c_str());
    // Each entry's cell points to the temp in the same entry, so the arguments need no other
    // storage. One entry above the base leaves room below the first argument.
    VmStackEntry *top = _cpu.stack_base + 1;
    top[0].cell = &top[0].temp;
    top[0].temp.flags = SYM_STRING;
    // The cell borrows the local buffer, which must outlive the call; data and base both point to
    // its start.
    top[0].temp.value.p.data = top[0].temp.value.p.base = text;
    top[0].temp.size = int32_t(std::strlen(text));
    top[1].cell = &top[1].temp;
    top[1].temp.flags = SYM_LONG;
    top[1].temp.value.l = 1;
    _cpu.stack_top = top;
    // The 2 is the number of arguments. The result is read from the cell at the stack top
    // afterwards, which is why the next line looks there.
    dll_load_dll(2);
    EXPECT_GT(get_lval(_cpu.stack_top->cell), 0) << "the library's handle";
    ObjectInProcess *l2 = search_object_in_process(lib2.c_str());
    ASSERT_NE(l2, nullptr);
    ASSERT_EQ(inst->overload->count, 1);
    EXPECT_EQ(inst->overload->items[0], l2);
    // The second argument was 1, so the library is counted among those searched ahead of the
    // caller's own list.
    EXPECT_EQ(inst->overload->first_count, 1);
    ASSERT_EQ(link_function(&inst->functions[1]), 0);
    // The prototype says library 1, which is olib1, and still olib2 supplies the function.
    EXPECT_EQ(inst->functions[1].owner, l2);
    EXPECT_EQ(search_object_in_process(lib1.c_str()), nullptr);   // never needed
}

TEST_F(Loader, ExternalOfAnotherTypeInALibraryIsRefused)
{
    // Here g is a string of 8, while the main program has already made g a long. Externals are
    // matched by name across objects, so the two declarations conflict.
    std::string lib = write("olibx", R"(
        object dll
        var g string extern 8
        export f
        function f
            RET
        end
    )");
    std::string main = write("omainx", "var g long extern\nfunction main\n RET\nend\n");
    process();
    uint32_t flags;
    ASSERT_EQ(make_process_new(main.c_str(), &flags), 0);
    testing::internal::CaptureStderr();
    // The load fails as a whole with null, and the checks below require that neither an instance
    // nor the object in core is left from it.
    EXPECT_EQ(load_dll(lib.c_str(), 0), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Dynamic Link failure external symbol 'g' in DLL object"),
              std::string::npos)
        << err;
    EXPECT_EQ(search_object_in_process(lib.c_str()), nullptr);
    EXPECT_EQ(search_object_in_core(lib.c_str()), nullptr);   // no user left: freed
}

TEST_F(Loader, ProcessesShareTheObjectInCore)
{
    std::string path = write("oshared", kMain);
    std::string sticky_text = kMain;
    // The 12 is the length of "object debug": 6 letters, a blank and 5 letters. The word sticky is
    // thus added and the rest of the text stays the same.
    sticky_text.replace(sticky_text.find("object debug"), 12, "object debug sticky");
    std::string sticky = write("osticky", sticky_text);
    TestProcess *p1 = process();
    uint32_t flags;
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    p1->leave();
    TestProcess *p2 = process();
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    p2->leave();
    TestProcess *p3 = process();
    ASSERT_EQ(make_process_new(sticky.c_str(), &flags), 0);
    p3->leave();
    LoadedObject *o = search_object_in_core(path.c_str());
    ASSERT_NE(o, nullptr);
    // p1 and p2 loaded the same path and share one object with a count of 2. p3 loaded the other
    // path and does not count here.
    EXPECT_EQ(o->use_count, 2);

    char *listing = nullptr;
    EXPECT_EQ(get_objects_in_core(&listing), 2);   // earlier tests leave nothing behind
    ASSERT_NE(listing, nullptr);
    // The 2 in this piece of the listing is the use count checked above.
    EXPECT_NE(std::string(listing).find("     N    N    2 "), std::string::npos) << listing;
    // The listing is allocated for the caller, who frees it with mal_free.
    mal_free(listing);

    p1->enter();
    update_oics(&p1->header);
    p1->leave();
    p3->enter();
    // p3 was the one user of the sticky object, so its count goes to 0, while p1 took the other
    // object from 2 to 1.
    update_oics(&p3->header);
    p3->leave();
    EXPECT_EQ(search_object_in_core(path.c_str()), o);
    EXPECT_EQ(o->use_count, 1);
    LoadedObject *s = search_object_in_core(sticky.c_str());
    ASSERT_NE(s, nullptr);   // STICKY keeps it without users
    EXPECT_EQ(s->use_count, 0);
    p2->enter();
    // The last user goes: the count would reach 0 and, without STICKY, the object leaves the core.
    update_oics(&p2->header);
    p2->leave();
    EXPECT_EQ(search_object_in_core(path.c_str()), nullptr);
    // Dropping once more is logged and counted as 0.
    update_oic(s);
    EXPECT_EQ(s->use_count, 0);
}

// Writes the file with one header field changed.
Bytes with_header(const Bytes &file, void (*change)(ObjectFileHeader *))
{
    // Works on a copy, so good stays intact for the next case. The header is decoded, changed and
    // encoded again in place; the bytes after it are not touched.
    Bytes b = file;
    ObjectFileHeader h;
    obj_header_decode(b.data(), &h);
    change(&h);
    obj_header_encode(&h, b.data());
    return b;
}

void save(const std::string &path, const Bytes &b)
{
    // Opening an output stream this way empties the file first, so a shorter content leaves no old
    // tail. The temporary stream is closed at the end of the statement, so the bytes are on file
    // before the loader opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(b.data()),
                                                std::streamsize(b.size()));
}

TEST_F(Loader, HeaderChecks)
{
    std::string path = write("ohead", kMain);
    Bytes good;
    ObjectFileError e;
    ASSERT_EQ(objfile_load(path.c_str(), &good, &e), OBJ_OK);
    struct Case {
        const char *what;
        Bytes bytes;
        int want;
        const char *message;
    };
    Bytes bad_magic = good;
    // Changes the second byte of the file. This is the one case that must give -2 and no message;
    // the others give -1 and a text.
    bad_magic[1] = 'X';
    // The release is stored times ten: 60 is reported as 6.0 against the expected 6.1. A null
    // message means that standard error has to stay empty.
    const Case cases[] = {
        {"181 bytes", Bytes(good.begin(), good.begin() + 181), -1, "Corrupted Object header"},
        {"empty", Bytes(), -1, "Corrupted Object header"},
        {"release 60", with_header(good, [](ObjectFileHeader *h) { h->relno = 60; }), -1,
         "Object release 6.0, expected 6.1."},
        {"header size", with_header(good, [](ObjectFileHeader *h) { h->bytesheader = 180; }), -1,
         "Illegal number of bytes in Object header."},
        {"renamed", with_header(good, [](ObjectFileHeader *h) { h->fsm ^= 1; }), -1,
         "(error type 1)"},
        {"magic", bad_magic, -2, nullptr},
    };
    process();
    for (const Case &c : cases) {
        // All cases use the same path. That works because a refused object does not stay in core,
        // so each call reads the new bytes from disk.
        save(path, c.bytes);
        // Starts at 0 so that the value checked below must have been stored by the call.
        int error = 0;
        testing::internal::CaptureStderr();
        LoadedObject *o = object_in_core(path.c_str(), &error, 0, create_function_symbol,
                                         create_function_arg, 0, 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o, nullptr) << c.what;
        EXPECT_EQ(error, c.want) << c.what;
        if (c.message) {
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.what;
        }
    }
    // Open failure.
    uint32_t flags;
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_process_new(root.path("obj/onone").c_str(), &flags), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Can't read session or object ("), std::string::npos) << err;
    EXPECT_EQ(get_tiv_from_object_name(root.path("obj/onone").c_str()), -1);
    // With the original bytes back, the same lookup that gave -1 for an absent file gives 1, so
    // the refused cases left nothing behind that blocks this path.
    save(path, good);
    EXPECT_EQ(get_tiv_from_object_name(path.c_str()), 1);
}

TEST_F(Loader, PermissionIsCheckedForObjectNames)
{
    process();
    uint32_t flags;
    // A plain name goes through the session check; the stand-in allows it,
    // and the object is then simply not found.
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_process_new("onosuchobject", &flags), -1);
    testing::internal::GetCapturedStderr();
    // The name is recorded in the process header even though the load failed.
    EXPECT_STREQ(proces_header->object_name, "onosuchobject");
}

TEST_F(Loader, ProgramDomainsFollowTheDictionary)
{
    // The declared length is 10. The dictionary later says 30, so the size of the cell tells which
    // of the two was used.
    std::string path = write("odom", R"(
        object debug
        var s string 10 domain NAME
        function main locals s
            RET
        end
    )");
    process();
    uint32_t flags;
    testing::internal::CaptureStderr();
    EXPECT_EQ(make_process_new(path.c_str(), &flags), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown program domain 'NAME'"), std::string::npos) << err;
    EXPECT_EQ(search_object_in_core(path.c_str()), nullptr);

    test_domains["NAME"] = DdDomain{"NAME", 1, 30};
    // The same path loads in the same process once the domain is known; the refused attempt has
    // left no object in core to be found instead.
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    ObjectInProcess *inst = _cpu.object;
    ASSERT_EQ(allocate_function_symbols(inst, 0), 0);
    // The dictionary's 30 wins over the declared 10.
    EXPECT_EQ(static_cast<VmValueCell *>(inst->symbols[0])->size, 30);
}

// Every truncation at a section boundary and flipped bytes in every section
// are refused, or, where a flip leaves a valid object, loaded safely.
TEST_F(Loader, DamagedObjectsAreRefusedWithoutCrash)
{
    std::string lib = write("olibd", kLib);
    // Adds a library, an external function and an export to the main object, so that its sections
    // for these hold records that can be cut and flipped.
    std::string path = write("odamage", std::string(kMain) + "dll " + lib +
                                            "\nfunction libfun extern 1\n"
                                            "export main\n");
    Bytes good;
    ObjectFileError e;
    ASSERT_EQ(objfile_load(path.c_str(), &good, &e), OBJ_OK);
    ObjectFileHeader h;
    obj_header_decode(good.data(), &h);
    std::set<size_t> cuts = {0, 1, OBJ_HEADER_SIZE - 1, OBJ_HEADER_SIZE};
    for (int i = 0; i < OBJ_SECTIONS; ++i) {
        cuts.insert(h.section[i].start);
        // A section that starts at 0 has no byte before it; the guard keeps 0 - 1 from becoming a
        // huge value. For a section at 200 with 40 bytes the loop gives the cuts 199, 200, 201 and
        // 239.
        if (h.section[i].start) cuts.insert(h.section[i].start - 1);
        cuts.insert(h.section[i].start + 1);
        cuts.insert(h.section[i].start + h.section[i].size - 1);
    }
    cuts.insert(good.size() - 1);
    process();
    for (size_t cut : cuts) {
        // Skips lengths that would not shorten the file, including the very large value that start
        // + size - 1 gives for an empty section at 0.
        if (cut >= good.size()) continue;
        save(path, Bytes(good.begin(), good.begin() + long(cut)));
        int error = 0;
        testing::internal::CaptureStderr();
        LoadedObject *o = object_in_core(path.c_str(), &error, 0, create_function_symbol,
                                         create_function_arg, 0, 1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(o, nullptr) << "cut at " << cut;
        EXPECT_NE(error, 0) << "cut at " << cut;
        // For cuts of 6 bytes or less only the refusal is checked, not the message. Longer ones
        // that end inside the header must be reported as a bad header, and cuts behind a whole
        // header as a corrupted object.
        if (cut > 6 && cut < OBJ_HEADER_SIZE) {
            EXPECT_NE(err.find("Corrupted Object header"), std::string::npos) << cut;
        } else if (cut >= OBJ_HEADER_SIZE) {
            EXPECT_NE(err.find("corrupted object ("), std::string::npos) << cut << ": " << err;
        }
    }
    // Flipped bytes: a few in every section (the header is the checks above).
    int refused = 0, loaded = 0;
    for (int i = 0; i < OBJ_SECTIONS; ++i) {
        // Offsets 0, 3, 6 up to 21, so at most 8 bytes in each section; with three masks that
        // makes up to 24 damaged files per section. A shorter section ends the loop earlier.
        for (uint32_t k = 0; k < h.section[i].size && k < 24; k += 3) {
            // The lowest bit, the highest bit and all bits. Each mask is nonzero, so the byte does
            // change.
            for (unsigned char mask : {0x01, 0x80, 0xFF}) {
                Bytes b = good;
                b[h.section[i].start + k] ^= mask;
                save(path, b);
                // A new process for each damaged file, so that nothing allocated for one load is
                // seen by the next.
                TestProcess *p = process();
                uint32_t flags;
                testing::internal::CaptureStderr();
                int rc = make_process_new(path.c_str(), &flags);
                if (rc == 0) {
                    ++loaded;
                    ObjectInProcess *inst = _cpu.object;
                    for (int f = 0; f < inst->function_count; ++f) {
                        // A load that succeeds has not yet touched the symbols of its functions or
                        // its libraries. Doing both for each function takes the damaged data
                        // through those later steps too; their results do not matter, only that
                        // the process survives.
                        if (inst->functions[f].flags & SYM_EXTERN) link_function(&inst->functions[f]);
                        else allocate_function_symbols(inst, f);
                        // link_function may have moved the registers to a library, and the next
                        // function belongs to this instance again.
                        _cpu.object = inst;
                    }
                } else {
                    ++refused;
                }
                testing::internal::GetCapturedStderr();
                p->leave();
                p->end();
                // The process is the last in the list, as process() has just added it. It must
                // come off before the delete, or TearDown would end it a second time.
                procs.pop_back();
                delete p;
                // Needed for the next round as well: an object still in core under this path would
                // be used in place of the newly damaged file.
                EXPECT_EQ(search_object_in_core(path.c_str()), nullptr);
            }
        }
    }
    // A flip may leave a valid object, for example in a constant, so the number loaded is only
    // recorded in the test report and not checked.
    EXPECT_GT(refused, 0);
    RecordProperty("flips_refused", refused);
    RecordProperty("flips_loaded", loaded);
}

// ------------------------------------------------------------------ shared memory

class LoaderShm : public Loader {
protected:
    // Taken when the fixture is constructed, before SetUp makes a segment, so they serve as the
    // state to which TearDown must return.
    std::set<long> shm_before = sysv_ids("shm"), sem_before = sysv_ids("sem");
    char *area_start = nullptr;
    long area_bytes = 0;
    void SetUp() override
    {
        // Comes first because the parameter file below is written under the test root that the
        // base class has made known.
        Loader::SetUp();
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        // Names the section for this machine in the parameter file. That section and the one for
        // the version are left empty, so the values come from the default section.
        std::string os = std::string(getsyshostsysname()) + "/" + getsyshostrelease() + "/" +
                         getsyshostversion() + "/100";
        root.write("lib/shm_param", "default:;\n{\nSHM_BUFSIZE=4096\nSHM_MAXMEM=8\n"
                                    "SHM_START=0x200000000000\nSHM_STEP=0x1000000\n}\n" +
                                        std::string(get_version(3)) + ":;\n{\n}\n" + os +
                                        ":;\n{\n}\n");
        long size, step;
        int max;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &area_start,
                                 &step),
                  0);
        area_bytes = step * max;
        // The segment has to exist before the next two calls, which place the global records and
        // the directory's node arrays in it.
        ASSERT_EQ(alloc_m_seg(size, max, area_start, step), 1);
        ASSERT_NE(shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS]), nullptr);
        shmdictLoadNodeArrays(30);
    }
    void TearDown() override
    {
        // The processes have to end before the area is removed, because their instances can still
        // point to code and strings inside it.
        Loader::TearDown();
        shmClearShmContents(nullptr);
        // If the test is no longer linked to the area, it links again first, so that the clean-up
        // can reach the segments.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // Covers the address range from the first segment over max steps, with the end excluded. It
    // tells data used in place from data copied to private memory.
    bool in_area(const void *p) const
    {
        auto *c = static_cast<const char *>(p);
        return c >= area_start && c < area_start + area_bytes;
    }
    // Puts an object into the area as the shared-memory loader does.
    ObjectHeaderRecord *publish(const std::string &path)
    {
        int error = 0;
        // Loads the object privately first. The copy in the area is complete in itself, so the
        // private memory group is freed right after copying, and the entry is then put into the
        // directory under the path.
        LoadedObject *o = object_in_core(path.c_str(), &error, 0, create_function_symbol,
                                         create_function_arg, 0, 1);
        EXPECT_NE(o, nullptr);
        if (!o) return nullptr;
        ObjectHeaderRecord *entry = copy_object_to_shm(o, shm_brk);
        mal_free_id(o->memory_id);
        EXPECT_NE(entry, nullptr);
        EXPECT_GE(shmAddObjectToShm(shmGetPacComb(), path.c_str(), path.c_str(), SHM_TYPE_OBJECT,
                                    entry),
                  0);
        return entry;
    }
};

// The default directory kind: the shared data store, keyed by the file's
// identity and modification stamp. Run in a child, because a process fixes
// its directory kind once (declared first, so that nothing fixed it before).
TEST_F(LoaderShm, SharedDataStoreFindsTheFileByIdentityAndStamp)
{
    std::string path = write("osds", kMain);
    // Empties the stdio buffers before the fork; otherwise the child would hold a second copy of
    // text not yet written.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("SHMTYPE");
        // Exit code 77 tells the parent that the directory kind was already fixed in this process,
        // and the parent then skips the test. Codes 1 to 6 name the step that failed. _exit leaves
        // without the fixture's TearDown, so the child does not remove the area that the parent
        // cleans up.
        if (shmGetShmType() != LOADER_SHM_SDS) _exit(77);
        sds_set_alloc(shm_brk);
        int err = 0;
        LoadedObject *o = object_in_core(path.c_str(), &err, 0, create_function_symbol,
                                         create_function_arg, 0, 1);
        if (!o) _exit(1);
        ObjectHeaderRecord *entry = copy_object_to_shm(o, shm_brk);
        mal_free_id(o->memory_id);
        struct stat st {};
        if (!entry || stat(path.c_str(), &st) != 0) _exit(2);
        // Registers the copy with the stat result of the file, which supplies the identity and
        // stamp for the later lookup.
        sds_add(path.c_str(), &st, entry);
        uint32_t flags;
        TestProcess p(1);
        p.enter();
        if (make_process_new(path.c_str(), &flags) != 0) _exit(3);
        if (!_cpu.object->object->from_shm || !in_area(_cpu.object->code)) _exit(4);
        p.leave();
        // Ends the first process so that the second load has to look the file up again and cannot
        // share the object still in core.
        p.end();
        // A newer file: the copy no longer matches its stamp.
        struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtime + 10, 0}};
        // Moves the modification time 10 seconds on and leaves the access time alone. The content
        // stays the same, so the stamp alone must make the loader turn from the copy to the disk.
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        TestProcess q(2);
        q.enter();
        if (make_process_new(path.c_str(), &flags) != 0) _exit(5);
        if (_cpu.object->object->from_shm || in_area(_cpu.object->code)) _exit(6);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Tells a child killed by a signal from one that left with a step code.
    ASSERT_TRUE(WIFEXITED(status)) << "child died";
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "directory kind fixed earlier in this process";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed";
}

TEST_F(LoaderShm, SharedCopyIsUsedInPlace)
{
    std::string lib = write("olibs", kLib);
    std::string path = write("oshm", std::string(kMain) + "dll " + lib +
                                         "\nfunction libfun extern 1\n");
    ObjectHeaderRecord *entry = publish(path);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(publish(lib), nullptr);
    // The file on disk no longer matters: the copy in the area is used.
    save(path, Bytes{1, 2, 3});
    process();
    uint32_t flags;
    // The file now has three bytes that are no object, so this can succeed only through the copy
    // in the area.
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    ObjectInProcess *inst = _cpu.object;
    EXPECT_EQ(inst->object->from_shm, 1);
    EXPECT_TRUE(in_area(inst->code)) << "code was copied";
    EXPECT_TRUE(in_area(inst->strings_start));
    EXPECT_FALSE(in_area(inst->object));   // only the two records are the VM's
    EXPECT_EQ(inst->code[0], SUB_TEXT);
    EXPECT_EQ(inst->doubles[0], 2.5);
    // The symbol cells are made per process, also when code and strings are used in place.
    ASSERT_EQ(allocate_function_symbols(inst, 0), 0);
    EXPECT_STREQ(static_cast<VmValueCell *>(inst->symbols[1])->name, "b");
    // main and helper are functions 0 and 1, so libfun is 2. Linking it moves _cpu.object to the
    // library, and the two checks below therefore look at the library's copy.
    ASSERT_EQ(link_function(&inst->functions[2]), 0);
    EXPECT_TRUE(in_area(_cpu.object->code));
    EXPECT_EQ(_cpu.object->object->from_shm, 1);
}

TEST_F(LoaderShm, CopyWithOtherDomainLengthsIsIgnored)
{
    test_domains["NAME"] = DdDomain{"NAME", 1, 30};
    std::string path = write("odoms", R"(
        object debug
        var s string 10 domain NAME
        function main locals s
            RET
        end
    )");
    // The copy is made while the dictionary says 30, so that length goes into the area with it.
    ASSERT_NE(publish(path), nullptr);
    test_domains["NAME"].length = 40;   // the dictionary changed since
    process();
    uint32_t flags;
    int32_t debug = DEBUG_LEVEL;
    // The message about the refused copy is a debug message; the added bit turns it on for this
    // load, and the old level is put back afterwards.
    DEBUG_LEVEL |= 0x8000;
    test_log.clear();
    log_set_log_hook([](const char *text) { test_log += text; });
    ASSERT_EQ(make_process_new(path.c_str(), &flags), 0);
    log_set_log_hook(nullptr);
    DEBUG_LEVEL = debug;
    EXPECT_NE(test_log.find("load from disk (domains not equal)"), std::string::npos) << test_log;
    ObjectInProcess *inst = _cpu.object;
    EXPECT_EQ(inst->object->from_shm, 0);
    EXPECT_FALSE(in_area(inst->code));
    ASSERT_EQ(allocate_function_symbols(inst, 0), 0);
    // 40 is the present dictionary value, neither the declared 10 nor the 30 of the ignored copy.
    EXPECT_EQ(static_cast<VmValueCell *>(inst->symbols[0])->size, 40);
}

}  // namespace
