// The dictionary-information built-ins: what the data dictionary says of a
// table, column, index, reference or domain, what the user's session record
// holds, and the user's formats, package paths and audit hosts.
#pragma once

int rdi_audit_hosts(int argc);
int rdi_column(int argc);
int rdi_column_combined(int argc);
int rdi_date_input_format(int argc);
int rdi_domain(int argc);
int rdi_domain_combined(int argc);
int rdi_domain_double(int argc);
int rdi_domain_enum(int argc);
int rdi_domain_long(int argc);
int rdi_domain_string(int argc);
int rdi_first_day_of_week(int argc);
int rdi_format_digits(int argc);
int rdi_index(int argc);
int rdi_permission(int argc);
int rdi_ref_route(int argc);
int rdi_reference(int argc);
int rdi_session_dlls(int argc);
int rdi_session_form(int argc);
int rdi_session_info(int argc);
int rdi_session_key(int argc);
int rdi_session_subject(int argc);
int rdi_session_subject_info(int argc);
int rdi_session_textfield(int argc);
int rdi_table(int argc);
int rdi_table_column(int argc);
int rdi_table_sequence(int argc);
int rdi_vrc_path(int argc);
