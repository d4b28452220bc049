// The dictionary-information built-ins (first form: the calls are declared
// and report themselves as not built).
#include "mir/mir/rdi_fun.h"

#include "mir/mir/builtin.h"

int rdi_audit_hosts(int argc) { return vsh_builtin_not_built(argc); }
int rdi_column(int argc) { return vsh_builtin_not_built(argc); }
int rdi_column_combined(int argc) { return vsh_builtin_not_built(argc); }
int rdi_date_input_format(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain_combined(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain_double(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain_enum(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain_long(int argc) { return vsh_builtin_not_built(argc); }
int rdi_domain_string(int argc) { return vsh_builtin_not_built(argc); }
int rdi_first_day_of_week(int argc) { return vsh_builtin_not_built(argc); }
int rdi_format_digits(int argc) { return vsh_builtin_not_built(argc); }
int rdi_index(int argc) { return vsh_builtin_not_built(argc); }
int rdi_permission(int argc) { return vsh_builtin_not_built(argc); }
int rdi_ref_route(int argc) { return vsh_builtin_not_built(argc); }
int rdi_reference(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_dlls(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_form(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_info(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_key(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_subject(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_subject_info(int argc) { return vsh_builtin_not_built(argc); }
int rdi_session_textfield(int argc) { return vsh_builtin_not_built(argc); }
int rdi_table(int argc) { return vsh_builtin_not_built(argc); }
int rdi_table_column(int argc) { return vsh_builtin_not_built(argc); }
int rdi_table_sequence(int argc) { return vsh_builtin_not_built(argc); }
int rdi_vrc_path(int argc) { return vsh_builtin_not_built(argc); }
