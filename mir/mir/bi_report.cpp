// Variables of a selected report process, and enumeration descriptions.
//
// The error variable `e` of the calling process is 0 after a successful
// vrp.build or vrp.field and 2 when the process or the variable is not there
// (also when nothing is selected). A selected id of 0 means none: the
// initial process is never a report process.
#include "mir/mir/bi_report.h"

#include <cctype>
#include <cstring>
#include <string>

#include "lib/al_1/hash.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

namespace {

constexpr int VRP_NOT_FOUND = 2;
constexpr size_t ENUM_DOMAIN_MAX = 31;
constexpr int ENUM_MESSAGE_KIND = 3;

std::string rep_text(int argc, int k)
{
    if (k > argc) return {};
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(k), &text, &length, 1) != 0 || !text) return {};
    std::string s(text, strnlen(text, size_t(length > 0 ? length : 0)));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// A variable of process p by name: its running instance's named variables,
// then its process-wide ones (the live registers of the running process,
// else those saved in its header).
VmValueCell *rep_variable(ProcessHeader *p, const std::string &name)
{
    if (name.empty()) return nullptr;
    const bool running = p == proces_header;
    ObjectInProcess *object = running ? _cpu.object : p->cpu.object;
    HashTable *process_hash = running ? _cpu.symbol_hash : p->cpu.symbol_hash;
    VmValueCell *cell = nullptr;
    if (object && object->symbol_hash) cell = static_cast<VmValueCell *>(hash_search(object->symbol_hash, name.c_str()));
    if (!cell && process_hash) cell = static_cast<VmValueCell *>(hash_search(process_hash, name.c_str()));
    return cell;
}

}  // namespace

int vrp_build(int argc)
{
    if (!proces_header) return 5;
    int32_t id = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (id == proces_header->report_partner_id) return 5;
    ProcessHeader *p = id ? get_process(id) : nullptr;
    proces_header->report_partner = nullptr;
    proces_header->report_partner_id = p ? id : 0;
    qput_lval(0, p ? 0 : VRP_NOT_FOUND);
    return 5;
}

int vrp_field(int argc)
{
    if (!proces_header) return 5;
    int32_t id = proces_header->report_partner_id;
    ProcessHeader *p = id ? get_process(id) : nullptr;
    if (!p || p->state == PROC_TERM || argc < 2) {
        qput_lval(0, VRP_NOT_FOUND);
        return 5;
    }
    std::string name = rep_text(argc, 1);
    for (char &c : name) c = char(std::tolower((unsigned char)c));
    VmValueCell *target = rep_variable(p, name);
    if (!target) {
        qput_lval(0, VRP_NOT_FOUND);
        return 5;
    }
    mv_symbols(target, vm_arg(2));
    qput_lval(0, 0);
    return 5;
}

int frm_enum_descr(int argc)
{
    std::string name = rep_text(argc, 1);
    const DdDomain *domain = !name.empty() && name.size() <= ENUM_DOMAIN_MAX ? dddomain_with_read(name.c_str()) : nullptr;
    if (domain && (domain->type == DD_ENUM || domain->type == DD_SET)) {
        int32_t value = argc >= 2 ? get_lval(vm_arg(2)) : 0;
        if (value == 0) {
            s_assign_top("", 0);
            return 3;
        }
        std::string language = rep_text(argc, 3);
        int lang = argc >= 3 && !language.empty() ? (unsigned char)language[0] : (unsigned char)user_info.language;
        static char text[4096];
        if (get_enum_descr(domain, value, lang, text) && text[0]) {
            s_assign_top(text, -1);
            return 3;
        }
    }
    bool silent = argc >= 4 && get_lval(vm_arg(4)) != 0;
    if (!silent) ds_send_message(proces_header ? proces_header->pid : 0, ENUM_MESSAGE_KIND, MR_DOM_WRNG, name.c_str());
    s_assign_top("", 0);
    return 3;
}
