// Form and field attribute built-ins: a 4GL program reads and changes the
// attributes of its current form and field directly (get.attrs, put.attrs,
// the get and put of attribute codes, change.form.field) and changes the
// field list of a fast or sectioned form at run time (copy.form.field adds
// a copy of a field, delete.form.field takes one out).
//
// Invariants:
//  - a text written into a record never runs past its member: inline texts
//    are cut to their member (domain name 14 bytes, format addition 3),
//    texts of pointer members get a copy of their own in memory of the
//    process (never written in place over a text another record or the
//    dictionary may share), previous-value buffers are never overrun;
//  - after a copy or a delete the form's list holds exactly its live
//    fields, FIELD_FIRST on the first, FIELD_LAST on the last, and every
//    field of the process is renumbered; a deleted field keeps its record
//    with FIELD_DELETED, out of the list and the field hash;
//  - no built-in here stops the process: every failure is its result.
#pragma once

// Negative results of the field-list built-ins.
enum FrmAttrError : int {
    FRM_ATTR_ODD_ARGUMENTS = -2,
    FRM_ATTR_NOT_PREDEFINED = -4,
    FRM_ATTR_WRONG_LAYOUT = -5,
    FRM_ATTR_NO_FIELD = -6,
    FRM_ATTR_FIELD_NOT_FOUND = -8,
    FRM_ATTR_AFTER_NOT_FOUND = -9,
};

// The attribute codes behind the built-ins, on the running process's
// current form and field. Integer codes give -1 on error (a text code 0),
// text codes an empty text (an integer code too); *text stays valid until
// the next call.
int frm_get_field_attr(int code, const char **text);
int frm_get_form_attr(int code, const char **text);
int frm_put_field_attr(int code, int value);
int frm_put_form_attr(int code, int value);

// The field-list operations on the current form: copy gives the new
// field's attr.uniq, delete 0; both a FrmAttrError on failure. domain null:
// no domain name given.
int frm_copy_form_field(int source_uniq, int after_uniq, const char *name, const char *domain);
int frm_delete_form_field(int uniq);

// The built-ins.
int fgl_get_attrs(int argc);
int fgl_put_attrs(int argc);
int fgl_iget_fld_attr(int argc);
int fgl_sget_fld_attr(int argc);
int fgl_iget_frm_attr(int argc);
int fgl_sget_frm_attr(int argc);
int fgl_iput_fld_attr(int argc);
int fgl_sput_fld_attr(int argc);
int fgl_iput_frm_attr(int argc);
int fgl_change_form_field(int argc);
int fgl_copy_form_field(int argc);
int fgl_delete_form_field(int argc);
