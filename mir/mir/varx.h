// Variable exchange between processes of one VM: reading and writing another
// process's variables by name, array elements, the key fields that link two
// main tables, and a report process's pool of variable pairs. Every copy
// follows the VM's assignment rule (mv_symbols), so types convert as in a
// 4GL assignment.
#pragma once

int bi_get_var(int argc);
int bi_put_var(int argc);
int bi_get_indexed_var(int argc);
int bi_put_indexed_var(int argc);
int bi_get_ref_var(int argc);
int bi_put_ref_var(int argc);
int bi_handle_report_pool(int argc);
