// XML calls and signatures of library functions: xmlexecutedllmethod calls
// a library function described by an XML call document and writes its
// outcome as a result document next to the call node; xmldllsignature
// describes every function of a library object as an XML document that
// such call documents can be built from.
//
// A call converts every argument element into a stack entry above the
// built-in's own cell before anything is switched; a failure releases what
// was converted and leaves an error list after the call node. The return
// handler reads the call document again, builds the result and releases
// what the conversions made, whatever happened.
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "headers/itab.h"
#include "lib/al_1/log.h"
#include "lib/al_1/strhelp.h"
#include "lib/qpd/qpd.h"
#include "lib/xml/xml_model.h"
#include "lib/xml/xml_search.h"
#include "mir/mir/interp.h"
#include "mir/mir/lib_call.h"
#include "mir/mir/loader.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/xml_convert.h"

namespace {

// Null when no process is current; the callers test for that before they create a node.
XmlContext *xc_ctx() { return proces_header ? proces_header->xml_context : nullptr; }

constexpr int XC_MESSAGE = 1024;

// "in" 1, "out" 2, "inout" 3; anything else 0.
int xdGetScope(int32_t node)
{
    // The codes work as two bits, 1 for in and 2 for out, so "inout" is 3. xdRetArg relies on this
    // when it tests `& 2` to decide which values are written back.
    const char *v = xmlGetAttributeValue(node, "scope");
    if (!v) return 0;
    if (std::strcmp(v, "in") == 0) return 1;
    if (std::strcmp(v, "out") == 0) return 2;
    if (std::strcmp(v, "inout") == 0) return 3;
    return 0;
}

// The dt code of an element; a missing attribute counts as "string". The
// attribute's text in *text (empty when missing).
int xc_dt(int32_t node, std::string *text)
{
    // A missing attribute yields the code of "string" but an empty *text. Callers take code 0 as
    // an unknown type and quote *text in their message.
    const char *v = xmlGetAttributeValue(node, "dt");
    if (text) *text = v ? v : "";
    if (!v) return xml_dt_code("string");
    return xml_dt_code(v);
}

// One error list after the call node, one elem per message.
void xdAppendError(int32_t call, const char *message)
{
    // The error element is built without a parent and attached only once it is filled. If the move
    // fails it is deleted, because nothing else would refer to it.
    XmlContext *ctx = xc_ctx();
    if (!ctx || !call) return;
    int32_t e = xmlNewElement("error", 0, ctx);
    if (!e) return;
    xmlSetAttribute(e, "TYPE", "Enumeration", ctx);
    const char *text = message && *message ? message : "Undocumented error (can be a result of other errors)";
    xmlNewDataElement("elem", text, e, ctx);
    if (!xmlMoveListAndAdd(e, e, call)) xmlDeleteList(e, e, ctx);
}

// The call document as the call and the return read it.
struct CallInfo {
    // Both names are trimmed and in lower case, as xc_data delivers them.
    std::string library, function;
    // These three describe the function's return value and come from the method element; each
    // argument element carries its own.
    int scope = 0, dt = 0, ct = 0;
    // 0 when the document lists no arguments, which fits a function without parameters.
    int32_t first_argument = 0;
};

// Reads an element's text as a name: at most 127 characters, trailing spaces cut, lower case.
// "MyLib  " becomes "mylib". Returns -1 when the read fails or nothing but spaces is left, so on
// success *out is not empty.
int xc_data(int32_t node, std::string *out)
{
    char buffer[128];
    buffer[0] = 0;
    if (xmlGetData(node, buffer, int(sizeof buffer)) != 0) return -1;
    buffer[sizeof buffer - 1] = 0;
    *out = buffer;
    while (!out->empty() && out->back() == ' ') out->pop_back();
    if (out->empty()) return -1;
    char lower[128];
    std::snprintf(lower, sizeof lower, "%s", out->c_str());
    str_tolower(lower);
    *out = lower;
    return 0;
}

// The first failure's message, or null.
const char *xdGetCallInfo(int32_t call, CallInfo *info, char *message, int size)
{
    // The checks run from the outside in and stop at the first failure. The result is either a
    // literal or the caller's `message` buffer, so that buffer must live as long as the returned
    // pointer is used. `info` may be partly filled after a failure.
    int32_t c = xmlFindFirstMatch(call, "<constructor>");
    if (!c) return "tag <constructor> not found";
    const char *language = xmlGetAttributeValue(c, "language");
    if (!language || std::strcmp(language, "VornDLL") != 0) return "attribute language has wrong value (not VornDLL)";
    int32_t dll = xmlFindFirstMatch(call, "<constructor><dll>");
    if (!dll) return "tag <constructor><dll> not found";
    if (xc_data(dll, &info->library) != 0) return "tag <dll> has no data";
    int32_t method = xmlFindFirstMatch(call, "<constructor><method>");
    if (!method) return "tag <constructor><method> not found";
    if (xc_data(method, &info->function) != 0) return "tag <method> has no data";
    std::string dt_text;
    info->dt = xc_dt(method, &dt_text);
    if (info->dt == 0) {
        std::snprintf(message, size_t(size), "wrong or unknown dt attribute (%s) in <method>", dt_text.c_str());
        return message;
    }
    info->scope = xdGetScope(method);
    info->ct = xmlGetCt(method);
    info->first_argument = xmlFindFirstMatch(call, "<constructor><parameters>fChild");
    return nullptr;
}

// The parameter list behind a function's SUB_TEXT: count and entries.
struct Params {
    // Two bytes per parameter, high byte first. The pointer leads into the library's code and owns
    // nothing.
    const unsigned char *entries = nullptr;
    int count = 0;
};
bool xc_params(const ObjectInProcess *lib, const DllFunctionEntry *e, Params *p)
{
    // The function's code starts with SUB_TEXT and a four-byte offset, high byte first, counted
    // from that opcode. Bytes 00 00 01 20 give 0x120, so the parameter record starts 288 bytes
    // after `code`. When the object header is there, the ten-byte head of the record must lie
    // inside the code section. The head starts with SUB_LINK, has the count in byte 5 and is
    // followed by the entries.
    const unsigned char *code = e->code;
    if (!code || code[0] != SUB_TEXT) return false;
    uint32_t off = (uint32_t(code[1]) << 24) | (uint32_t(code[2]) << 16) | (uint32_t(code[3]) << 8) | code[4];
    const unsigned char *at = code + off;
    if (lib->object && lib->object->header) {
        uint32_t size = lib->object->header->file.section[OBJ_SEC_CODE].size;
        if (at < lib->code || at + 10 > lib->code + size) return false;
    }
    if (at[0] != SUB_LINK) return false;
    p->count = at[5];
    p->entries = at + 10;
    return true;
}

// What a call keeps until its return: the entries it converted.
struct XmlPending {
    AddressStackFrame *frame;
    int32_t pid;
    int32_t call;
};
// Links a pushed frame to its call node, since the return handler is given the frame but not the
// document. xml_executeDllMethod adds an entry after a successful set-up and xdRetArg removes it.
std::deque<XmlPending> xc_pending;

}  // namespace

// ------------------------------------------------------------------ the call

int xml_executeDllMethod(int)
{
    // The caller's object name must have "xq" or "xk" as its second and third characters: "axq"
    // passes, "xqa" does not. Other callers get -13 and no error list. The later codes are -3 for
    // a bad document, a failed conversion or a failed set-up, -1 for a library that does not load,
    // and -2 for an unknown function, a wrong argument count or an internal error.
    ObjectInProcess *caller = _cpu.object;
    const char *name = caller && caller->name ? caller->name : "";
    if (std::strlen(name) < 3 || !((name[1] == 'x' && name[2] == 'q') || (name[1] == 'x' && name[2] == 'k'))) {
        vm_result_long(-13);
        return 1;
    }
    int32_t call = get_lval(vm_arg(1));
    XmlContext *ctx = xc_ctx();
    if (!call || !ctx || !xmlValidNode(call)) {
        vm_result_long(-3);
        return 1;
    }
    char message[XC_MESSAGE];
    CallInfo info;
    if (const char *m = xdGetCallInfo(call, &info, message, int(sizeof message))) {
        xdAppendError(call, m);
        vm_result_long(-3);
        return 1;
    }
    // Log messages are off only around the load, because a failure is reported in the error list
    // instead. They must be on again before the early return below.
    al_disable_log_mesg();
    ObjectInProcess *lib = load_dll(info.library.c_str(), 1);
    al_enable_log_mesg();
    if (!lib) {
        std::snprintf(message, sizeof message, "can't load dll '%s'", info.library.c_str());
        xdAppendError(call, message);
        vm_result_long(-1);
        return 1;
    }
    dll_overload_add(caller, lib, false, false);
    FunctionPrototype *proto = lib->object ? bin_dll_srch(lib->object, info.function.c_str()) : nullptr;
    // The prototype's number indexes `lib->functions`, so it is checked against the count first.
    if (!proto || proto->function_number >= lib->function_count) {
        std::snprintf(message, sizeof message, "methodName '%s' unknown in dll '%s'", info.function.c_str(),
                      info.library.c_str());
        xdAppendError(call, message);
        vm_result_long(-2);
        return 1;
    }
    DllFunctionEntry *e = &lib->functions[proto->function_number];
    Params params;
    if (!e->code || !xc_params(lib, e, &params)) {
        std::snprintf(message, sizeof message, "internal error in '%s'.'%s'", info.library.c_str(),
                      info.function.c_str());
        xdAppendError(call, message);
        vm_result_long(-2);
        return 1;
    }
    // This flag marks a function row whose symbols have been allocated, so that happens once per
    // row. It is set only after success, which lets a later call try again. The conversions below
    // need the symbols, as they look up each parameter in `lib->symbols`.
    constexpr uint32_t made = 0x8000;
    if (!(e->flags & made)) {
        if (allocate_function_symbols(lib, proto->function_number) != 0) {
            std::snprintf(message, sizeof message, "internal error in '%s'.'%s'", info.library.c_str(),
                          info.function.c_str());
            xdAppendError(call, message);
            vm_result_long(-2);
            return 1;
        }
        e->flags |= made;
    }
    // The document must name every parameter, out-only ones included, since the count has to match
    // exactly.
    int given = 0;
    for (int32_t a = info.first_argument; a; a = xmlGetRSib(a)) ++given;
    if (given != params.count) {
        std::snprintf(message, sizeof message, "Illegal number of args (%d) for '%s'.'%s' expected %d", given,
                      info.library.c_str(), info.function.c_str(), params.count);
        xdAppendError(call, message);
        vm_result_long(-2);
        return 1;
    }
    // `used` counts the entries up to and including the current top. With the arguments added it
    // must stay below the stack size less the interpreter's reserve. Independently of that, 250
    // parameters are accepted and 251 refused.
    long used = long(_cpu.stack_top - _cpu.stack_base) + 1;
    if (params.count > 250 || used + params.count >= long(S_STACK) - INTERP_STACK_RESERVE) {
        std::snprintf(message, sizeof message, "Illegal number of args (%d) for '%s'.'%s' expected %d", given,
                      info.library.c_str(), info.function.c_str(), params.count);
        xdAppendError(call, message);
        vm_result_long(-2);
        return 1;
    }
    // Each argument element into the next entry above the built-in's cell.
    VmStackEntry *const top = _cpu.stack_top;
    interp_stack_reach(top + params.count, 0);
    int32_t a = info.first_argument;
    for (int k = 0; k < params.count; ++k, a = xmlGetRSib(a)) {
        // The low 15 bits are the parameter's symbol number and the top bit is handed to the
        // converter as a flag. Bytes 80 05 give 0x8005: symbol 5 with the flag set.
        uint32_t entry = (uint32_t(params.entries[2 * k]) << 8) | params.entries[2 * k + 1];
        auto *parameter = static_cast<VmValueCell *>(lib->symbols[entry & 0x7FFF]);
        std::string dt_text;
        int dt = xc_dt(a, &dt_text);
        const char *failure = nullptr;
        char converted[XC_MESSAGE] = "";
        if (dt == 0) {
            std::snprintf(converted, sizeof converted, "wrong or unknown dt attribute (%s) in <method>", dt_text.c_str());
            failure = converted;
        } else {
            VmStackEntry *slot = top + 1 + k;
            // The converter is not told which entry to fill; it works on the stack top. The top is
            // therefore raised to this prepared, empty cell for the one call and put back at once,
            // so that a failure leaves the stack as it was.
            slot->temp = VmValueCell{};
            slot->temp.name = vm_empty_name;
            slot->cell = &slot->temp;
            _cpu.stack_top = slot;
            int rc = xdXmlDeToSymbolStack(a, dt, xmlGetCt(a), xdGetScope(a), parameter, (entry & 0x8000) != 0,
                                          converted, int(sizeof converted), ctx);
            _cpu.stack_top = top;
            if (rc != 0) failure = converted;
        }
        if (failure) {
            // Release what the earlier arguments made, then report.
            int32_t b = info.first_argument;
            // The argument elements are walked again alongside the entries, because the release
            // needs each one's dt and ct. A failure at k = 2 releases top + 1 and top + 2.
            for (int j = 0; j < k; ++j, b = xmlGetRSib(b)) xd_release_stack_cell(top + 1 + j, xc_dt(b, nullptr), xmlGetCt(b), false);
            char element[128] = "";
            xmlGetName(a, element, int(sizeof element));
            std::snprintf(message, sizeof message, "error with argument '%s' in '%s'.'%s': %s", element,
                          info.library.c_str(), info.function.c_str(), failure);
            xdAppendError(call, message);
            vm_result_long(-3);
            return 1;
        }
    }
    // The address the new frame will get: one above the current frame, or above the base when
    // there is none. It has to be worked out before dll_start_call pushes the frame.
    AddressStackFrame *frame = (_cpu.frame ? _cpu.frame : _cpu.frame_base) + 1;
    vm_result_long(call);
    // The built-in's own cell counts as the one fixed cell below the arguments. dll_start_call
    // does not touch the nesting count, so xdRetArg has none to take off. If it fails, every
    // argument has already been converted and all of them must be released here.
    if (!dll_start_call(DllCall{lib, e, params.count, 1, xdRetArg, 0})) {
        int32_t b = info.first_argument;
        for (int j = 0; j < params.count; ++j, b = xmlGetRSib(b))
            xd_release_stack_cell(top + 1 + j, xc_dt(b, nullptr), xmlGetCt(b), false);
        vm_result_long(-3);
        return 1;
    }
    // The frame was pushed just now, so an older entry with the same address belongs to a call
    // that is gone. Left in place, it could be found ahead of the new one and lead xdRetArg to the
    // wrong document.
    for (auto it = xc_pending.begin(); it != xc_pending.end();)
        it = it->frame == frame ? xc_pending.erase(it) : it + 1;
    xc_pending.push_back(XmlPending{frame, proces_header ? proces_header->pid : 0, call});
    return 1;
}

// Runs when the library function returns. It finds the call node by frame, reads the document
// again, collects the return value and out arguments under a detached tuple, and releases every
// argument entry. Only then does it attach the tuple or an error list and store 0 or -3 in the
// built-in's cell. `value` may be null when the function returned nothing.
void xdRetArg(AddressStackFrame *f, VmStackEntry *, VmStackEntry *value)
{
    int32_t pid = proces_header ? proces_header->pid : 0;
    int32_t call = 0;
    for (auto it = xc_pending.begin(); it != xc_pending.end(); ++it)
        if (it->frame == f && it->pid == pid) {
            call = it->call;
            xc_pending.erase(it);
            break;
        }
    // stack_mark is the entry of the last argument. With argc 3 the arguments are at mark - 2,
    // mark - 1 and mark, and the built-in's cell, which takes the status, is at mark - 3.
    VmStackEntry *result = f->stack_mark - f->argc;
    auto set_result = [&](int32_t v) {
        result->temp = VmValueCell{};
        result->temp.name = vm_empty_name;
        result->temp.flags = SYM_LONG;
        result->temp.value.l = v;
        result->cell = &result->temp;
    };
    XmlContext *ctx = xc_ctx();
    char message[XC_MESSAGE];
    CallInfo info;
    // Null means the document could be read again. A missing call node or context also counts as a
    // failure, so the arguments are still released and the status becomes -3.
    const char *failure = call && ctx ? xdGetCallInfo(call, &info, message, int(sizeof message)) : "";
    int32_t tuple = 0, function = 0;
    if (!failure) {
        // The result has the form tuple, old, then an element named after the function, which
        // receives the return value first and the out arguments in order. It stays detached until
        // it is complete.
        tuple = xmlNewElement("tuple", 0, ctx);
        int32_t old = tuple ? xmlNewElement("old", tuple, ctx) : 0;
        function = old ? xmlNewElement(info.function.c_str(), old, ctx) : 0;
        if (!function) failure = "Failed to create XML element";
    }
    // 0 means no failure, -1 the return value, and a positive number the argument counted from 1.
    // The message prints the return value as argument 0.
    int failed_at = 0;
    char converted[XC_MESSAGE] = "";
    if (!failure && value && (info.scope & 2)) {
        if (xdSymbolToNewXmlDe(function, 0, info.function.c_str(), info.dt, info.ct, value->cell, converted,
                               int(sizeof converted), ctx) != 0)
            failed_at = -1;
    }
    // The arguments: out-values into the result, then release.
    int32_t a = call && !failure ? info.first_argument : 0;
    // Runs over all the arguments even after a failure, because each entry has to be released.
    // Once a conversion has failed no more values are written, but `a` keeps moving so that dt and
    // ct still belong to the entry. If the document could not be read, both are passed as 0.
    for (int k = 1; k <= f->argc; ++k) {
        VmStackEntry *entry = f->stack_mark - f->argc + k;
        int dt = a ? xc_dt(a, nullptr) : 0;
        int ct = a ? xmlGetCt(a) : 0;
        // Tells the release that the value went into the result. It is true only for an argument
        // with ct 2 whose conversion succeeded.
        bool returned = false;
        if (a && (xdGetScope(a) & 2) && !failure && failed_at == 0) {
            char element[128] = "";
            xmlGetName(a, element, int(sizeof element));
            if (xdSymbolToNewXmlDe(function, a, element, dt, ct, entry->cell, converted, int(sizeof converted),
                                   ctx) != 0)
                failed_at = k;
            else
                returned = ct == 2;
        }
        xd_release_stack_cell(entry, dt, ct, returned);
        if (a) a = xmlGetRSib(a);
    }
    // The tuple may exist here already, when one of its inner elements could not be made. It is
    // not yet attached to anything, so it must be deleted explicitly.
    if (failure) {
        if (*failure && call) xdAppendError(call, failure);
        if (tuple) xmlDeleteList(tuple, tuple, ctx);
        set_result(-3);
        return;
    }
    if (failed_at != 0) {
        std::snprintf(message, sizeof message, "error with return argument %d in '%s'.'%s': %s",
                      failed_at < 0 ? 0 : failed_at, info.library.c_str(), info.function.c_str(), converted);
        // A partly filled result is thrown away, so the caller finds either a full tuple or an
        // error list.
        xmlDeleteList(tuple, tuple, ctx);
        xdAppendError(call, message);
        set_result(-3);
        return;
    }
    if (!xmlMoveListAndAdd(tuple, tuple, call)) {
        xmlDeleteList(tuple, tuple, ctx);
        set_result(-3);
        return;
    }
    set_result(0);
}

// ------------------------------------------------------------------ signatures

namespace {

// The method record the reader hands back to the parameter callback.
struct SigMethod {
    // Must stay the first member: the reader only knows the prototype's address, and
    // xml_create_parameter casts it back to the whole record to reach `node`.
    FunctionPrototype prototype;
    int32_t node;
};
struct SigRead {
    int32_t root = 0;
    XmlContext *ctx = nullptr;
    // A deque, because push_back leaves existing elements where they are. The reader holds
    // pointers to earlier prototypes while more methods are added; a vector could move them.
    std::deque<SigMethod> methods;
};
// The reader's callbacks have no argument for user data, so they find their state here. It is set
// only while xml_dllSignature reads an object, which means one read at a time.
SigRead *sig_read = nullptr;

// A domain decides alone when there is one; the symbol kind in the flags counts only without it.
// Null means no name is known, and the callers then leave out the datatype element.
const char *dll_datatype(const DdDomain *domain, uint32_t flags)
{
    if (domain) {
        switch (domain->type) {
        case 1: case 11: return "ui1";
        case 2: return "i2";
        case 3: case 9: case 10: case 12: return "i4";
        case 4: return "r4";
        case 5: return "r8";
        case 6: case 14: return "string";
        case 7: return "date";
        case 8: return "dateTime";
        default: return nullptr;
        }
    }
    switch (flags & SYM_KIND) {
    case SYM_DOUBLE: return "r8";
    case SYM_LONG: return "i4";
    case SYM_STRING: return "string";
    default: return nullptr;
    }
}

// Called by the reader for a function. The returned prototype comes back as `method` in
// xml_create_parameter. Nodes made before a failure hang below the root and disappear with it if
// the root is deleted.
FunctionPrototype *xml_create_method(LoadedObject *, const char *name, uint16_t number, const DdDomain *result,
                                     uint32_t flags, uint8_t, uint8_t)
{
    SigRead *r = sig_read;
    if (!r) return nullptr;
    int32_t m = xmlNewElement("MethodSignature", r->root, r->ctx);
    if (!m || !xmlNewDataElement("methodName", name, m, r->ctx)) return nullptr;
    if (const char *type = dll_datatype(result, flags))
        if (!xmlNewDataElement("datatype", type, m, r->ctx)) return nullptr;
    r->methods.push_back(SigMethod{FunctionPrototype{}, m});
    r->methods.back().prototype.function_number = number;
    return &r->methods.back().prototype;
}

int xml_create_parameter(FunctionPrototype *method, const char *name, const DdDomain *domain, uint32_t flags,
                         uint8_t depth, const uint32_t *sizes)
{
    SigRead *r = sig_read;
    if (!r || !method) return -1;
    const SigMethod *m = reinterpret_cast<const SigMethod *>(method);
    int32_t p = xmlNewElement("Parameter", m->node, r->ctx);
    if (!p || !xmlNewDataElement("parameterName", name, p, r->ctx)) return -1;
    // Bit 27 set with bit 30 clear makes the parameter "inout": 0x08000000 does, 0x48000000 gives
    // "in". "out" alone is not produced.
    bool reference = (flags & (1u << 27)) && !(flags & (1u << 30));
    if (!xmlNewDataElement("scope", reference ? "inout" : "in", p, r->ctx)) return -1;
    if (const char *type = dll_datatype(domain, flags))
        if (!xmlNewDataElement("datatype", type, p, r->ctx)) return -1;
    // Sizes are written for arrays only. Depth 2 with sizes[0] = 20 gives arrayDepth 2 and
    // elementSize 20. Without a size above 1, strings and parameters with flag 0x80 get 32768, and
    // other types get no elementSize.
    if (depth > 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", int(depth));
        if (!xmlNewDataElement("arrayDepth", text, p, r->ctx)) return -1;
        if (sizes && sizes[0] > 1) {
            std::snprintf(text, sizeof text, "%u", sizes[0]);
            if (!xmlNewDataElement("elementSize", text, p, r->ctx)) return -1;
        } else if ((flags & SYM_KIND) == SYM_STRING || (flags & 0x80)) {
            if (!xmlNewDataElement("elementSize", "32768", p, r->ctx)) return -1;
        }
    }
    return 0;
}

}  // namespace

// Returns the root node of the new document, or 0. The object is read only for the sake of its
// callbacks, which add the methods and parameters below the root as the reader meets them.
int xml_dllSignature(int)
{
    char name[255];
    VmValueCell *c = vm_arg(1);
    // An argument that cannot be read as text is treated like an empty name, so no root is made
    // and the result is 0.
    if (!c || _get_sval(c, name, int(sizeof name), 3) < 0) name[0] = 0;
    XmlContext *ctx = xc_ctx();
    int32_t root = ctx && name[0] ? xmlNewElement("DllSignature", 0, ctx) : 0;
    if (!root || !xmlNewDataElement("dllName", name, root, ctx)) {
        if (root) xmlDeleteList(root, root, ctx);
        vm_result_long(0);
        return 1;
    }
    SigRead read;
    read.root = root;
    read.ctx = ctx;
    sig_read = &read;
    int error = 0;
    al_disable_log_mesg();
    LoadedObject *o = object_in_core_described(name, &error, xml_create_method, xml_create_parameter);
    al_enable_log_mesg();
    // `read` is a local variable, so the pointer to it must not outlast this function.
    sig_read = nullptr;
    if (!o) {
        xmlDeleteList(root, root, ctx);
        vm_result_long(0);
        return 1;
    }
    // The signature is complete in the XML tree by now, so the object can go. The tree stays, and
    // its root is the result.
    release_object_in_core_described(o);
    vm_result_long(root);
    return 1;
}
