// Environment, process and host built-ins: facts about the terminal, the
// installation, the host, the current directory, the operating system, the
// VM's process id and the company a process works in; temporary files,
// checksums, resources, registration with the service manager, application
// locks and the interpreter's debug options; and the fixed-result entries of
// feature families this build does not provide.
#pragma once

int vis_ttyname(int argc);
int vis_sttyname(int argc);
int vis_creat_tmp_file(int argc);
int vis_vse_dir(int argc);
int vis_vse_tmp_dir(int argc);
int vis_vse_release(int argc);
int vis_vse_portset(int argc);
int vis_getenv(int argc);
int vis_hostname(int argc);
int vis_getcwd(int argc);
int os(int argc);
int vshell_pid(int argc);
int vis_get_compnr(int argc);
int user_exists(int argc);
int group_exists(int argc);
int is_administrator(int argc);
int vis_fsum(int argc);
int vis_get_resource(int argc);
int vis_asm_put_instance_id(int argc);
int app_lock_count_incr(int argc);
int app_lock_count_decr(int argc);
int set_dbg_opts(int argc);
int get_dbg_opts(int argc);
int cpu_is_debug(int argc);
int CORBA_available(int argc);
// dummy, start.mark, end.mark: no result, nothing done.
int vis_dummy(int argc);
// The type, container, XMA and CORBA families: -100, nothing done.
int MW_dummy(int argc);
