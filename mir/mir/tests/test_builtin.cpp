// The built-in table as the loader and the interpreter use it: every
// standard name is present once, names resolve through the hash to their
// functions (an additional table replacing a standard name), functions map
// back to names, and a call of a name without implementation is reported
// with the name the object used.
#include "mir/mir/builtin.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vdb_perm.h"

#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

#include "headers/objfile.h"
#include "lib/al_1/hash.h"
#include "mir/mir/bi_mb.h"
#include "mir/mir/bi_system.h"
#include "mir/mir/loader.h"
#include "mir/mir/value.h"
#include "tests/support/vse_root.h"

// A module linked beside the standard table: it defines `len` again and
// adds a name of its own.
static int bi_test_len(int) { vm_result_long(77); return 1; }
// Its address is what the tests compare, through builtin_by_name and get_fun_name; the result 5
// plays no part there. It must stay a function of its own, or the reverse lookup could not tell
// its name from that of bi_test_len.
static int bi_test_extra(int) { return 5; }
// The row with the null name ends the table: loops over it run while f->name is set. The tests
// refer to rows 0 and 1 by index, so a new row belongs after these two, and the chain test, which
// counts on exactly two rows, must follow. It stands outside the unnamed namespace so that the
// VM's code can link to it.
BuiltinFunction ext_fun_tbl[] = {
    {"len", bi_test_len, nullptr, BI_LONG, "s"},
    {"test.extra", bi_test_extra, nullptr, BI_NONE, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

// Every standard name, as the documentation of the built-ins lists them.
const char *const standard_names[] = {
    "get.argc", "get.long.arg", "get.double.arg", "get.string.arg", "get.arg.type",
    "put.long.arg", "put.double.arg", "put.string.arg", "activate", "reactivate",
    "act.and.sleep", "sleep", "receive.bucket$", "send.bucket", "send.wait", "vms.send",
    "vms.receive$", "vms.receive.buffer", "vms.add.mask", "vms.delete.mask", "vms.init",
    "user.sessions.init", "wait.and.activate", "abort", "kill", "shell", "argv$", "argc",
    "get.var", "put.var", "get.ref.var", "put.ref.var", "get.indexed.var", "put.indexed.var",
    "on.change.check", "off.change.check", "changed", "not.curr", "handle.report.pool",
    "get.symbol", "suspend", "set.timer", "set.alarm", "kill.timer", "pstat", "oipstat",
    "obj_in_core", "renice", "kill.pgrp", "set.pgrp", "get.pgrp", "grab.mwindow", "signal",
    "ptrace", "link.on.stack", "zoom.to$", "retry.point", "jump.retry.point", "retry.level",
    "wait", "push.by.name", "vsh.mesg$", "toggle.cpu", "shiftl$", "shiftr$", "shiftc$",
    "strip$", "tolower$", "toupper$", "isdigit", "isspace", "asc", "chr$", "len",
    "len.in.bytes", "pos", "rpos", "sprintf$", "vsprintf$", "concat$", "gregdate", "w.to.dat$",
    "ttyname", "ttyname$", "creat.tmp.file$", "string.set$", "string.scan", "not.fixed",
    "dummy", "alloc.mem", "free.mem", "copy.mem", "cmp.mem", "set.mem", "num.to.date",
    "date.to.num", "num.to.week", "week.to.num", "num.to.date$", "expr.compile", "l.expr",
    "d.expr", "s.expr$", "expr.free", "compnr.check", "vse.dir$", "vse.tmp.dir$",
    "vse.release$", "vse.portset$", "getenv$", "base.extern", "at.base", "get.compnr",
    "base.next", "cmp.password", "crypt.password$", "is.password.ok", "change.password",
    "change.password.supported", "block.cipher.encrypt", "block.cipher.decrypt",
    "encrypt.user.password", "verify.user.password", "asm.put.instance.id", "date.to.inputstr$",
    "inputstr.to.date", "hostname$", "base64.encode", "base64.decode", "sha.create",
    "sha.initialize", "sha.add.data", "sha.compute.output", "sha.destroy", "mb.long.to.str$",
    "mb.width", "mb.localename$", "mb.zss.clean$", "mb.ext.clean$", "mb.import$", "mb.export$",
    "mb.import.raw", "mb.export.raw", "uni.import", "uni.export", "utf8.import", "utf8.export",
    "mb.strpos", "mb.scrpos", "mb.char", "mb.type", "mb.cast$", "mb.cast.to.str$", "mb.display",
    "mb.isbidi", "mb.isbidi.language", "mb.rev$", "mb.hasbidi", "mb.kb.lang", "mb.locale.info",
    "mb.locale.enumerate", "mb.nsets", "mb.set.info", "mb.char.info", "key.compare",
    "set.fields.default", "table.round", "halfadj", "round", "format.round", "abs", "edit$",
    "str$", "int", "lval", "val", "cos", "sin", "tan", "acos", "asin", "atan", "atan2", "cosh",
    "sinh", "tanh", "exp", "log", "log10", "sqrt", "pow", "lpow", "max", "min", "random",
    "srand", "rnd.init", "rnd.i", "rnd.d", "double.cmp", "get.vw.hostname", "get.vw.username",
    "exit", "dte$", "times.on", "times.off", "times.close", "times.total", "times.lines",
    "date.num", "time.num", "date.time.utc", "utc.to.local", "local.to.utc", "enum.descr$",
    "start.mark", "end.mark", "vrp.build", "vrp.field", "pathname", "file.stat", "file.cp",
    "file.mv", "file.rm", "file.chown", "file.chmod", "stat.info", "disk.info", "mkdir",
    "rmdir", "symlink", "open.message", "send.message", "recv.message", "close.message",
    "store.byte", "store.short", "store.long", "store.float", "store.double", "load.byte",
    "load.short", "load.long", "load.float", "load.double", "bit.and", "bit.or", "bit.exor",
    "bit.inv", "bit.in", "bit.shiftl", "bit.shiftr", "seq.clearerr", "seq.eof", "seq.error",
    "seq.open", "seq.close", "seq.flush", "seq.rewind", "seq.tell", "seq.read", "seq.write",
    "seq.getc$", "seq.putc$", "seq.ungetc$", "seq.skip", "seq.seek", "seq.gets", "seq.puts",
    "seq.unlink", "seq.spool.line", "seq.r.long", "seq.w.long", "seq.r.short", "seq.w.short",
    "seq.lock", "seq.unlock", "seq.islocked", "pipe.open", "pipe.close", "pipe.flush",
    "pipe.gets", "pipe.puts", "pipe.read", "pipe.write", "pipe.clearerr", "pipe.eof",
    "pipe.error", "sock.connect", "sock.listen", "sock.accept", "sock.recv", "sock.send",
    "sock.flush", "sock.close", "sock.inherit", "sock.clearerr", "sock.eof", "sock.error",
    "fstat.info", "dir.open", "dir.open.tree", "dir.close", "dir.entry", "dir.rewind",
    "ims.clearerr", "ims.eof", "ims.error", "ims.close", "ims.flush", "ims.rewind", "ims.tell",
    "ims.read", "ims.write", "ims.getc$", "ims.putc$", "ims.skip", "ims.seek", "ims.gets",
    "ims.puts", "ims.spool.line", "ims.r.long", "ims.w.long", "ims.r.short", "ims.w.short",
    "ims.openfba", "ims.openvba", "ims.getproperties", "ims.setvbaproperties", "fsum",
    "get.resource$", "qss.sort", "qss.search", "pty.open", "pty.close", "pty.read", "pty.write",
    "pty.winsize", "pty.winsize.ok", "pty.ok", "user.exists", "group.exists",
    "is.administrator", "mtime", "getcwd", "set.strip.mode", "set.symbol.strip.mode",
    "nullify.symbol", "vshell.pid", "create.new.symbol", "array.info",
    "array.get.size.in.bytes", "array.to.string", "many.to.string", "ostype",
    "app.lock.count.incr", "app.lock.count.decr", "utc.num", "utc.add", "set.time.zone",
    "get.time.zone", "run.prog", "run.vorn.prog", "dir.is.available", "dir.set.server",
    "dir.get.last.error", "dir.init.object", "dir.free.object", "dir.clear.object",
    "dir.create.object", "dir.get.object", "dir.remove.object", "dir.update.object",
    "dir.init.search", "dir.free.search", "dir.execute.search", "dir.abandon.search",
    "dir.get.first.row", "dir.get.next.row", "dir.get.prev.row", "dir.get.element.count",
    "dir.get.element.name", "dir.get.element.type", "dir.get.value.count", "dir.add.element",
    "dir.add.element.int", "dir.add.element.str", "dir.add.element.time", "dir.get.value.int",
    "dir.get.value.str", "dir.get.value.time", "dir.get.value.named.str", "dir.set.value.int",
    "dir.set.value.str", "dir.set.value.time", "dir.set.value.named.str", "dir.remove.element",
    "dir.find.element", "type.define", "type.free", "type.get.fieldnumber", "container.create",
    "container.clear", "container.resize", "container.set.nfields", "container.set.ifields",
    "container.set.fields", "container.get.nfields", "container.get.ifields",
    "container.get.fields", "container.actual.size", "container.get.actual.size",
    "container.set.actual.size", "container.size", "container.free", "xma.process_next_event",
    "xma.init_instance", "fini.service", "corba.boa.process_next_event", "corba.boa.set_impl",
    "corba.available", "corba.orb.string_to_object", "corba.orb.release",
    "corba.request.invoke", "corba.request.send", "corba.request.get_response",
    "corba.request.object", "corba.request.delete", "set.debug.cpu.opts", "get.debug.cpu.opts",
    "cpu.is.debug", "set.profprint", "art.init", "art.define.transaction.class",
    "art.begin.transaction", "art.update.transaction", "art.end.transaction", "ftp.init",
    "ftp.last.response", "ftp.connect", "ftp.quit", "ftp.login", "ftp.close", "ftp.command",
    "ftp.site", "ftp.chmod", "ftp.mkdir", "ftp.chdir", "ftp.rmdir", "ftp.nlst", "ftp.dir",
    "ftp.get", "ftp.put", "ftp.rename", "ftp.del", "bs$", "fs$", "lf$", "cs$", "cf$", "cp$",
    "fg$", "bg$", "sf$", "tab$", "bc$", "pp$", "pc$", "pf$", "aux.open", "aux.print",
    "aux.close", "refresh", "box", "cl.screen", "delch$", "deleteln$", "insch$", "insertln$",
    "change.window", "data.input", "del.window", "frame.window", "new.window", "window.size",
    "move.window", "resize.window", "get.row", "get.col", "get.cp", "map.window",
    "unmap.window", "set.bg.color", "set.fg.color", "no.scroll", "scroll", "cursor.on",
    "cursor.off", "sub.window", "current.window", "keyin$", "dump.screen", "get",
    "first.window", "last.window", "free.window", "#input", "#output", "wrebuild",
    "select.event.input", "next.event", "peek.event", "pending.events", "send.event",
    "send.signal", "get.display.data", "open.display", "link.display", "link.keyboard",
    "unlink.keyboard", "close.display", "current.display", "change.display",
    "sync.display.server", "get.class.name$", "create.mwindow", "current.mwindow",
    "change.mwindow", "set.mwindow.title", "set.mwindow.size", "set.mwindow.mode",
    "get.mwindow.mode", "destroy.mwindow", "dialog", "get.mwindow.size", "create.bar",
    "current.bar", "change.bar", "change.bar.attr", "destroy.bar", "create.bar.button",
    "change.bar.item.attr", "destroy.bar.item", "create.object", "change.object", "get.object",
    "query.object", "destroy.object", "get.event.attribute", "get.event.attribute.size",
    "create.sub.object", "create.sub.object.by.id", "change.sub.object", "get.sub.object",
    "query.sub.object", "destroy.sub.object", "create.arglist", "add.arg", "add.ref.arg",
    "delete.arg", "print.arglist", "destroy.arglist", "get.object.class.list",
    "get.object.class", "get.sub.object.class", "get.resource.class", "get.event.class",
    "get.pixmap.info", "compress.pixmap", "decompress.pixmap", "get.window.attrs",
    "get.mwindow.attrs", "create.gc", "change.gc", "get.gc", "destroy.gc", "load.font",
    "query.font", "free.font", "get.typeface", "list.fonts", "text.extends", "inherit.object",
    "create.gtext", "create.line", "create.polyline", "create.polygon", "create.rectangle",
    "create.arc", "create.pie", "create.composite", "create.image", "change.gtext",
    "change.gtext.label", "change.line", "change.polyline", "change.polygon",
    "change.rectangle", "change.arc", "change.pie", "get.gtext", "get.gtext.label", "get.line",
    "get.polyline", "get.polygon", "get.rectangle", "get.arc", "get.pie", "get.composite",
    "get.image", "move.gpart", "shift.gpart", "which.gpart", "which.gparts", "change.gpart.gc",
    "get.gpart.gc", "destroy.gpart", "destroy.composite", "first.gpart", "last.gpart",
    "next.gpart", "prev.gpart", "change.gpart.attr", "get.gpart.attr", "get.gpart",
    "get.gpart.box", "resize.gpart.box", "move.gpart.box", "input.field", "output.field",
    "key.to.option", "option.to.key", "get.choice.data", "reset.zoom.info", "next.field",
    "print.form", "set.field.blank", "read.form", "read.fast.form", "change.form.field",
    "copy.form.field", "delete.form.field", "menu.control", "create.menu", "refresh.bar.menu",
    "load.menu", "current.menu", "change.menu", "popup.menu", "set.menu", "change.menu.attr",
    "destroy.menu", "create.menu.button", "create.cascade.button", "change.menu.item.name",
    "change.cascade.menu", "change.menu.item.attr", "get.cascade.menu", "destroy.menu.item",
    "form.control", "status.on", "status.off", "status.mess", "status.field", "mark.occurrence",
    "get.attrs", "put.attrs", "act.zoom", "init.first", "init.last", "init.next", "init.prev",
    "set.max", "set.min", "set.fmax", "set.fmin", "print.const", "is.option.on",
    "rdi.option.info", "rdi.option.short", "iget.fld.attr", "sget.fld.attr", "iget.frm.attr",
    "sget.frm.attr", "iput.fld.attr", "sput.fld.attr", "iput.frm.attr", "put.var.to.field",
    "get.var.from.field", "get.status.text", "check.domain", "check.all.domain",
    "db.get.physical.compnr", "db.bind", "db.unbind", "db.error", "db.error.message",
    "db.detail.error", "db.first", "db.last", "db.next", "db.prev", "db.gt", "db.ge", "db.eq",
    "db.curr", "db.lt", "db.le", "db.delete", "db.insert", "db.update", "db.check.row.changed",
    "db.check.row.domains", "db.check.restricted", "db.ref.handle.mode", "db.set.to.default",
    "db.create.index", "db.drop.index", "db.change.order", "db.create.table", "db.clear.table",
    "db.drop.table", "db.lock.table", "db.table.begin.import", "db.table.end.import",
    "db.table.update.statistics", "db.indexinfo", "db.nr.indices", "db.nr.rows",
    "db.row.length", "db.transaction.is.on", "commit.transaction", "db.flush",
    "set.transaction.readonly", "abort.transaction", "db.record.to.columns",
    "db.columns.to.record", "db.schedule", "db.permission", "db.set.notransaction",
    "db.set.transaction", "db.set.child.transaction", "db.get.child.transaction",
    "get.db.permission", "get.session.permission", "ams.control", "db.get.old.row",
    "db.max.retry", "sql.parse", "sql.select.bind", "sql.where.bind", "sql.bind.input",
    "sql.exec", "sql.fetch", "sql.break", "sql.close", "sql.error", "sql.set.rds.full",
    "rdi.table", "rdi.index", "rdi.column", "rdi.table.column", "rdi.reference",
    "rdi.column.combined", "rdi.domain", "rdi.domain.long", "rdi.domain.double",
    "rdi.domain.string", "rdi.domain.enum", "rdi.domain.enum.value", "rdi.domain.combined",
    "rdi.session.info", "rdi.session.dlls", "rdi.ref.route", "rdi.session.subject.info",
    "rdi.session.subject", "rdi.session.key", "rdi.session.form", "rdi.session.textfield",
    "rdi.first.day.of.week", "rdi.date.input.format$", "rdi.format.digits", "rdi.permission",
    "rdi.vrc.path", "rdi.audit.hosts", "rdi.table.sequence", "load_dll", "exec_dll_function",
    "get_function", "exec_function", "parse_and_exec_function", "java.new.queue",
    "java.destroy.queue", "java.install.listener", "java.uninstall.listener", "java.put.bucket",
    "java.get.bucket", "java.lookup.queue", "java.execute.static.method",
    "java.execute.static.method.sync", "java.execute.static.method.async", "xml.write",
    "xml.read", "xml.newnode", "xml.unlinknode", "xml.deletenode", "xml.appendchildnode",
    "xml.addnode", "xml.insertnode", "xml.duplicatenode", "xml.setnodeproperties",
    "xml.getnodeproperties", "xml.deletenodeproperties", "xml.findfirstnode", "xml.findnodes",
    "xml.findsetofsiblingnodes", "xmlcontainsvalidcharactersonly", "xmlwrite", "xmlwritepretty",
    "xmlwritetostring", "xmlwriteprettytostring", "xmlgetstringlength",
    "xmlgetprettystringlength", "xmlstring$", "xmlprettystring$", "xmlallocstring",
    "xmlallocprettystring", "xmlread", "xmlreadfromstring", "xmlnewnode", "xmlnewdataelement",
    "xmlrewritedataelement", "xmlgetdataelement", "xmlgetdataelementlength", "xmldataelement$",
    "xmlallocdataelement", "xmlsetname", "xmlsetdata", "xmlsetattribute", "xmldeleteattribute",
    "xmlgetname", "xmlgetnamelength", "xmlname$", "xmlallocname", "xmlgetdata",
    "xmlgetdatalength", "xmldata$", "xmlallocdata", "xmlgettype", "xmlgetparent",
    "xmlgetfirstchild", "xmlgetlastchild", "xmlgetrightsibling", "xmlgetleftsibling",
    "xmlgetnumattributes", "xmlgetnumsiblings", "xmlgetnumleftsiblings",
    "xmlgetnumrightsiblings", "xmlgetnumchilds", "xmlgetattribute", "xmlgetattributelength",
    "xmlattribute$", "xmlallocattribute", "xmlgetattributename", "xmlgetattributenamelength",
    "xmlattributename$", "xmlallocattributename", "xmldelete", "xmlunlink", "xmlinsert",
    "xmladd", "xmlappend", "xmlinsertinchilds", "xmlappendtochilds", "xmlduplicate",
    "xmlduplicateandinsert", "xmlduplicateandadd", "xmlduplicateandappend",
    "xmlduplicateandinsertinchilds", "xmlduplicateandappendtochilds", "xmlduplicatetoprocess",
    "xmlfindfirst", "xmlfindfirstmatch", "xmlfindmatch", "xmlfindnodes",
    "xmlfindsetofsiblingnodes", "xmlexecutesql", "xmlexecutedllmethod", "xmldllsignature",
    "xmlnodetosymbol", "xmlputstringtolog", "xmlgetlog", "xmlcleanuplog",
    "xmlinstallloglistener", "xmldeinstallloglistener", "xmlinitsql", "xmlrefreshsqlcache",
    "xmlstatisticssqlcache",
};

// Compares the table with the list by size and by membership rather than by order, so rows may be
// moved freely. A built-in added or dropped needs the list and both counts changed together.
TEST(BuiltinTable, HoldsEveryStandardNameOnce)
{
    // Keyed by the text of the name, not by its address, so two rows that spell the same name in
    // separate literals still clash.
    std::set<std::string> in_table;
    int n = 0;
    // n advances together with f, so after the loop it holds the number of rows before the one
    // with the null name.
    for (const BuiltinFunction *f = fun_tbl; f->name; ++f, ++n) {
        // insert gives false in second when the name is there already, which points at the second
        // of two equal rows.
        EXPECT_TRUE(in_table.insert(f->name).second) << "twice: " << f->name;
        // A name without an implementation must still carry a function, one that reports the call,
        // so that calling through a row does not jump to null.
        EXPECT_NE(f->function, nullptr) << f->name;
        // 0 means a well-formed prototype and -1 a bad one. args may be null, and a null char
        // pointer must not be streamed, hence the empty text in the message.
        EXPECT_EQ(builtin_args_valid(f), 0) << f->name << " " << (f->args ? f->args : "");
    }
    EXPECT_EQ(n, 898);
    EXPECT_EQ(std::size(standard_names), size_t(898));
    // Together with the equal sizes this catches a name exchanged for another: the count stays
    // 898, but the old name is then missing from the set and count gives 0.
    for (const char *name : standard_names) EXPECT_EQ(in_table.count(name), 1u) << name;
}

// The built-ins of this build, with the function and prototype each has.
struct Implemented {
    // Used in both directions: as the key looked up, and as the text get_fun_name must give back
    // for the function. A function that is found under another name first would therefore not fit
    // in this list.
    const char *name;
    // Compared by address with the function in the table's record.
    BuiltinFunctionPtr function;
    BuiltinKind result;
    // Compared by its characters, where case counts: "LL" of date.time.utc is not the same
    // prototype as "ll" of put.long.arg. The empty text stands for a built-in that lists no
    // arguments, and differs from null.
    const char *args;
};
// A row here repeats what the table says, so a changed result kind or prototype in the table must
// be changed here as well.
const Implemented implemented[] = {
    {"exit", sys_exit, BI_NONE, "[s"},
    {"dte$", sys_dte, BI_STRING, ""},
    {"date.num", sys_date_num, BI_LONG, ""},
    {"time.num", sys_time_num, BI_LONG, ""},
    {"date.time.utc", date_time_utc, BI_LONG, "LL"},
    {"utc.num", utc_num, BI_LONG, ""},
    {"mtime", mtime, BI_LONG, ""},
    {"get.vw.hostname", get_vw_hostname, BI_LONG, "S"},
    {"get.vw.username", get_vw_username, BI_LONG, "S"},
    {"get.argc", vis_get_argc, BI_LONG, ""},
    {"get.long.arg", vis_get_long_arg, BI_LONG, "l"},
    {"get.double.arg", vis_get_double_arg, BI_DOUBLE, "l"},
    {"get.string.arg", vis_get_string_arg, BI_STRING, "l"},
    {"get.arg.type", vis_get_arg_type, BI_LONG, "l"},
    {"put.long.arg", vis_put_long_arg, BI_LONG, "ll"},
    {"put.double.arg", vis_put_double_arg, BI_LONG, "ld"},
    {"put.string.arg", vis_put_string_arg, BI_LONG, "ls"},
};

// Takes each row through the three lookups, which must agree. For "exit", builtin_lookup gives a
// record with sys_exit, BI_NONE and "[s", builtin_by_name gives sys_exit directly, and
// get_fun_name(sys_exit) leads back to "exit".
TEST(BuiltinTable, NamesResolveToTheirFunctionsAndPrototypes)
{
    for (const Implemented &c : implemented) {
        const BuiltinFunction *f = builtin_lookup(c.name);
        // An assertion that ends the test, because the lines after it read through f.
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(f->function, c.function) << c.name;
        EXPECT_EQ(builtin_by_name(c.name), c.function) << c.name;
        EXPECT_EQ(f->result, c.result) << c.name;
        // Compares the text, since equal literals in two source files need not share an address.
        EXPECT_STREQ(f->args, c.args) << c.name;
        EXPECT_STREQ(get_fun_name(c.function), c.name);
    }
    // From here on come names whose function is called something else, such as "db.first" with
    // db_r_first, so the pairing cannot be derived from the spelling. Result kind and prototype
    // are left unchecked for these.
    EXPECT_EQ(builtin_by_name("mb.kb.lang"), zss_mb_kb_lang);
    EXPECT_EQ(builtin_by_name("mb.locale.enumerate"), zss_locale_enumerate);
    EXPECT_EQ(builtin_by_name("db.check.restricted"), db_check_restricted);
    EXPECT_EQ(builtin_by_name("get.db.permission"), db_permission);
    EXPECT_EQ(builtin_by_name("db.check.row.domains"), db_check_row_domains);
    EXPECT_EQ(builtin_by_name("db.first"), db_r_first);
    // Not a built-in at all.
    EXPECT_EQ(builtin_lookup("no.such.builtin"), nullptr);
    // The two lookups differ on an unknown name: builtin_lookup gives null, while builtin_by_name
    // gives a function that can be called and then reports the name.
    EXPECT_EQ(builtin_by_name("no.such.builtin"), undefined_vshell_function);
    EXPECT_EQ(builtin_by_name(""), undefined_vshell_function);
    // Null is accepted as a name and ends in the same function as an unknown or empty one, so a
    // caller need not test for it first.
    EXPECT_EQ(builtin_by_name(nullptr), undefined_vshell_function);
    // Names are exact: no case folding, no prefix match.
    EXPECT_EQ(builtin_by_name("EXIT"), undefined_vshell_function);
    // The first three letters of "exit": a comparison that stopped at the end of the shorter text
    // would wrongly find sys_exit here.
    EXPECT_EQ(builtin_by_name("exi"), undefined_vshell_function);
}

// Works on the global fun_hash_tbl that the other tests share, so it must leave the table as
// init_fhash made it.
TEST(BuiltinTable, HashHoldsBothTablesWithTheAdditionalOneWinning)
{
    // Called here although another test may have done so already: a test can be run alone, and a
    // repeated call is harmless.
    init_fhash();
    // Kept to show by address that the second init_fhash neither builds a new table nor drops this
    // one.
    HashTable *first = fun_hash_tbl;
    ASSERT_NE(first, nullptr);
    init_fhash();   // once per VM: a second call changes nothing
    EXPECT_EQ(fun_hash_tbl, first);

    // "len" stands in both tables with different functions, so this result proves that the record
    // of the additional table is met first.
    EXPECT_EQ(builtin_by_name("len"), bi_test_len);
    // The address must be that of the row itself: the hash links the rows in place and hands out
    // no copy.
    EXPECT_EQ(builtin_lookup("len"), &ext_fun_tbl[0]);
    // This name is absent from the standard table, so the additional one must be linked in full
    // and not just used to replace standard names.
    EXPECT_EQ(builtin_by_name("test.extra"), bi_test_extra);
    // Reverse lookup searches the standard table first, then the other.
    EXPECT_STREQ(get_fun_name(bi_test_extra), "test.extra");
    // The search goes by function, not by name. The standard row "len" has another function, so it
    // is passed over and the match comes from the additional table.
    EXPECT_STREQ(get_fun_name(bi_test_len), "len");
}

// The standard records' chains are laid out while the VM is compiled; they
// must be the chains hash_link makes when it links both tables in order, so
// that every lookup finds what it found before, the last equal name first.
TEST(BuiltinTable, PrecomputedChainsAreTheChainsHashLinkMakes)
{
    // The table under test must exist before its buckets are read below, whichever test ran
    // earlier.
    init_fhash();
    ASSERT_NE(fun_hash_tbl, nullptr);
    // Linking writes the chain field of a record, so the reference table is built from copies;
    // linking the real rows again would damage the chains in use. The vector is filled completely
    // before the first link, because growing it later would move the records and leave the chains
    // pointing at freed memory.
    std::vector<BuiltinFunction> copies;
    for (const BuiltinFunction *f = fun_tbl; f->name; ++f) copies.push_back(*f);
    // The additional rows come last on purpose. The last of two equal names linked is the first
    // one found, which is how the second "len" hides the standard one.
    for (const BuiltinFunction *f = ext_fun_tbl; f->name; ++f) copies.push_back(*f);
    // Shows creat_hash_tbl where the chain and name fields lie within a record. It is not linked
    // into the table itself.
    BuiltinFunction sample{};
    // The size asked for here must lead to the same number of buckets as fun_hash_tbl has; with
    // another number the names would spread differently and the chains could not be compared.
    // HASH_KEY_POINTER fits a record that holds a pointer to its name and not the characters.
    HashTable *linked = creat_hash_tbl(&sample, &sample.chain, &sample.name, 797, HASH_KEY_POINTER, nullptr);
    ASSERT_NE(linked, nullptr);
    // c must be a reference: the table keeps the address of the record, and a loop copy would be
    // gone after each round.
    for (BuiltinFunction &c : copies) hash_link(linked, &c);

    // Ends the test on a difference, since the loop below uses one index for both bucket arrays.
    ASSERT_EQ(fun_hash_tbl->bucket_count, linked->bucket_count);
    size_t records = 0;
    for (uint32_t b = 0; b < linked->bucket_count; ++b) {
        // Vectors rather than sets, because the order within a chain matters: it decides which of
        // two equal names a search meets first.
        std::vector<std::string> want, got;
        for (auto *r = static_cast<BuiltinFunction *>(linked->buckets[b]); r; r = r->chain) want.push_back(r->name);
        for (auto *r = static_cast<BuiltinFunction *>(fun_hash_tbl->buckets[b]); r; r = r->chain) {
            got.push_back(r->name);
            // A chain holds the table's own records, not copies.
            bool own = (r >= fun_tbl && r < fun_tbl + (copies.size() - 2)) || r == &ext_fun_tbl[0] ||
                       r == &ext_fun_tbl[1];
            // copies.size() - 2 is the number of standard rows, as the additional table brings
            // two: with 898 standard rows, 900 - 2 = 898. A record must lie in that range of
            // fun_tbl or be one of the two additional rows.
            EXPECT_TRUE(own) << r->name;
        }
        // Compares length and order too, so a name that is missing, doubled or out of place in one
        // bucket shows up with the bucket's number.
        EXPECT_EQ(got, want) << "bucket " << b;
        records += got.size();
    }
    // Equal chains could still both lack a record, so the total is held against the rows put in:
    // 898 standard and 2 additional make 900.
    EXPECT_EQ(records, copies.size());
    // Every name, the replaced `len` included, is found as hash_link's table finds it.
    for (const BuiltinFunction &c : copies) {
        // Searches the reference table, so the record found is one in copies.
        auto *a = static_cast<BuiltinFunction *>(hash_psearch(linked, c.name));
        auto *f = builtin_lookup(c.name);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(f, nullptr);
        // The addresses differ by design, one record being a copy, so the functions are compared.
        // For the standard copy of "len" both searches give bi_test_len, not the function in c.
        EXPECT_EQ(f->function, a->function) << c.name;
    }
    // Has to come while copies still exists, as the buckets point into it.
    clean_hash(linked);   // the records are the vector's
}

// The answer is an empty text rather than null, so a caller can print it without a test.
TEST(BuiltinTable, FunctionsWithoutANameGiveTheEmptyText)
{
    // The end row of ext_fun_tbl has a null function as well. The search must stop at the null
    // name there and not take that row for a match, or it would give back null.
    EXPECT_STREQ(get_fun_name(nullptr), "");
    // This function serves whatever name could not be resolved, so the function alone says nothing
    // about the name. When it is called, it takes the name from the running object instead.
    EXPECT_STREQ(get_fun_name(undefined_vshell_function), "");
    EXPECT_STREQ(get_fun_name(vsh_builtin_not_built), "");
    // A lambda without captures converts to a plain function pointer, here one that is in neither
    // table.
    EXPECT_STREQ(get_fun_name([](int) { return 0; }), "");
}

// Feeds builtin_args_valid with prototypes that are not in the table, so that its refusals are
// tested too; the rows of the table itself all have to give 0.
TEST(BuiltinTable, PrototypeNotationIsChecked)
{
    struct Case {
        BuiltinKind result;
        // May be null, which is a case of its own and not the same as the empty text.
        const char *args;
        int want;
    };
    // The accepted cases show that one "[" may stand at the start or further on, and that "*" may
    // follow a letter. Refused are a second "[" as in "[s[l", a "*" with no letter before it as in
    // "*l", and the letter "q". BI_UNKNOWN goes with null arguments and is refused with "l".
    const Case cases[] = {
        {BI_LONG, "", 0},      {BI_NONE, "[s", 0},    {BI_LONG, "LL", 0},
        {BI_LONG, "s[l*", 0},  {BI_LONG, "x*", 0},    {BI_UNKNOWN, nullptr, 0},
        {BI_NONE, "sSs[AL", 0},
        {BI_LONG, "[s[l", -1}, {BI_LONG, "*l", -1},   {BI_LONG, "q", -1},
        {BI_UNKNOWN, "l", -1},
    };
    for (const Case &c : cases) {
        // Name and function are fillers, as the check concerns the result kind and the arguments;
        // a null function does not make the record invalid.
        BuiltinFunction f{"x", nullptr, nullptr, c.result, c.args};
        EXPECT_EQ(builtin_args_valid(&f), c.want) << (c.args ? c.args : "(null)");
    }
}

// A running object whose global-function list is "exit", "len", "no.such".
// The fatal run-time error shows its text to the user; without a display
// that is a line on the standard error.
struct RunningObject : ::testing::Test {
    // The test framework builds a new fixture for each test, so changes a test makes to these
    // members do not reach the next one.
    vse_test::VseRoot root;
    // object.image points into this buffer, so it must not grow or be reassigned once SetUp is
    // done.
    std::vector<unsigned char> image;
    // The object holds a pointer to this header, so a test that edits a section here changes what
    // the VM's functions see at once.
    ObjectHeaderRecord header{};
    LoadedObject object{};
    ObjectInProcess instance{};

    // Builds the path along which the reporting functions find a name: _cpu.object leads to the
    // instance, that to the loaded object, and that to the header with the section and to the
    // image with the bytes.
    void SetUp() override
    {
        // _cpu is global, so state left by earlier tests is wiped before the new object is hung
        // in.
        _cpu = {};
        const char names[] = "exit\0len\0no.such\0";
        image.assign(40, 0);   // the names do not start at offset 0
        // sizeof names is 18, because the compiler adds a zero after the one written for
        // "no.such". Taking one off leaves the 17 bytes of the list: 5 for "exit", 4 for "len" and
        // 8 for "no.such", with their ends.
        image.insert(image.end(), names, names + sizeof names - 1);
        ObjectSectionDescriptor &sec = header.file.section[OBJ_SEC_GLOBFUN];
        // An offset from the start of the image, equal to the 40 bytes of filling above; the two
        // numbers must change together.
        sec.start = 40;
        sec.size = uint32_t(sizeof names - 1);
        // Valid numbers are therefore 0 to 2.
        sec.count = 3;
        object.name = "otest";
        object.header = &header;
        // Taken after the insert, which may move the buffer to a new place.
        object.image = image.data();
        instance.object = &object;
        _cpu.object = &instance;
    }
    // _cpu points into the fixture, which is destroyed after this, so the pointer must be gone
    // before another test uses the VM's state.
    void TearDown() override { _cpu = {}; }

    // What calling f(0) showed the user.
    static std::string shown(BuiltinFunctionPtr f, int want_code = 5)
    {
        // From here the standard error goes to the capture until it is fetched, so the two calls
        // must stay paired.
        testing::internal::CaptureStderr();
        // An expectation and not an assertion: a wrong code must not skip the end of the capture,
        // and an assertion cannot be used in a function that returns a value.
        EXPECT_EQ(f(0), want_code);
        return testing::internal::GetCapturedStderr();
    }
};

// The function gets no name passed in; it learns from _cpu.builtin_number which entry of the
// object's list was called. The result code is checked in shown for the silent cases too.
TEST_F(RunningObject, UndefinedNameIsReportedWhenCalled)
{
    struct Case {
        int number;
        const char *want;   // null: nothing reported
    };
    // The names lie one after the other, so number 2 means passing "exit" and "len" to reach
    // "no.such" at offset 49. Number 1 gives "len" although a built-in of that name exists: the
    // message follows the number in the object, not the table. 3 equals the count and -1 lies
    // below the list, so neither may read a name.
    const Case cases[] = {
        {2, "(no.such) undefined function"},
        {1, "(len) undefined function"},
        {3, nullptr},   // not below the count
        {-1, nullptr},
    };
    for (const Case &c : cases) {
        // Must be set before the call, as this number is what selects the name.
        _cpu.builtin_number = c.number;
        std::string text = shown(undefined_vshell_function);
        if (c.want)
            EXPECT_NE(text.find(c.want), std::string::npos) << c.number << ": " << text;
        else
            EXPECT_EQ(text, "") << c.number;
    }
}

// A built-in whose subsystem is absent has a different function behind it, but gives the same
// wording and the same result code as an unknown name.
TEST_F(RunningObject, BuiltinOfAMissingSubsystemIsReportedTheSameWay)
{
    // Entry 1 of the list set up by the fixture, "len".
    _cpu.builtin_number = 1;
    std::string text = shown(vsh_builtin_not_built);
    EXPECT_NE(text.find("(len) undefined function"), std::string::npos) << text;
}

// Goes through three ways of having no name to show: an empty list, a name cut off by the end of
// its section, and no running object. In each the call must still return its code.
TEST_F(RunningObject, NothingIsReportedWithoutNames)
{
    _cpu.builtin_number = 0;
    // The bytes of the names stay in the image, so the count alone must keep number 0 from being
    // read as "exit".
    header.file.section[OBJ_SEC_GLOBFUN].count = 0;
    EXPECT_EQ(shown(undefined_vshell_function), "");
    // A list whose names run past the section is not read beyond it.
    header.file.section[OBJ_SEC_GLOBFUN] = {40, 3, 1};   // "exi" without its end
    // Number 0 is below the count of 1, so only the size of 3 can stop the read. The rest of
    // "exit" and its zero still follow in the image, so a search that ran on would show "(exit)"
    // and fail here.
    EXPECT_EQ(shown(undefined_vshell_function), "");
    // Without an object there is no header to look in, so this pointer has to be tested before the
    // section is read.
    _cpu.object = nullptr;
    EXPECT_EQ(shown(undefined_vshell_function), "");
}

}  // namespace
