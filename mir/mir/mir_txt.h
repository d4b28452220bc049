// The virtual machine's message table: every run-time message the VM shows
// or logs is reached through a text variable named after its code (MR_...),
// so that an installation can translate it.
//
// `init_mir_text` installs the defaults at the very start; `init_messages`
// applies the message file of the user's language once the user is known;
// `dump_mir_text` lists the table (option -deftext).
//
// Invariants:
//  - Every variable points at a valid text at all times: before
//    `init_mir_text` at its default literal, afterwards at the processed
//    default or a translation.
//  - A translation replaces a default only when its printf conversions are
//    those of the default, kind by kind and in order, and it holds no %n:
//    the callers pass the default's arguments, so any other text would read
//    arguments that are not there.
#pragma once

struct TextTableEntry;

// The codes with their defaults, in table order.
#define MIR_TEXTS(X) \
    X(MR_AFTERPNT, "More then %d digits after decimal point") \
    X(MR_ARRY_ERR, "Array bound error size %d not in %s") \
    X(MR_BEFOREPT, "More than %d digits before decimal point") \
    X(MR_CHOICETX, "Choice:") \
    X(MR_DIFFTYPE, "Different types by inherit (%s)") \
    X(MR_DOM_WRNG, "ask_enum domain '%s' is wrong") \
    X(MR_ENO_ASK, "ask_enum 'ques%8s%c' not found") \
    X(MR_ENO_TEXT, "Text '%s%c' not found") \
    X(MR_ENUM_ERR, "Unknown enum") \
    X(MR_E_COMMON, "common %s different types") \
    X(MR_E_FILE, "Error %d on %s in %s") \
    X(MR_E_FILE2, "Error %d (%s) on %s in %s") \
    X(MR_VDB_ABORT, "Transaction rolled back, please try again. (%s)") \
    X(MR_VDB_DB_CONNECTION_LOST, "Lost connection to database engine.") \
    X(MR_E_TABLE, "Table") \
    X(MR_E_RECORD, "Record") \
    X(MR_E_ATTEMPT, "attempt") \
    X(MR_E_LOCKED, " is locked! Try again? (Y/N):") \
    X(MR_ELOCKSEC, "(%s) %s is locked, tried for %d sec.") \
    X(MR_E_RD_FRM, "Can't read form (%s)") \
    X(MR_E_READNG, "Can't read session or object (%s)") \
    X(MR_E_SYSTEM, "Error %d on system") \
    X(MR_FIELDDIF, "Field (%s,%lo) different from dd (%lo)") \
    X(MR_FLT_ECXP, "float exception") \
    X(MR_FLT_IN, "float exception in '%s'") \
    X(MR_FLT_LINE, "float exception in '%s' at line %d") \
    X(MR_GETFIND, "get.var/import: can't find (%s)") \
    X(MR_ILL_OBJ1, "Illegal object '%s' (error type 1)") \
    X(MR_INDEXOUT, "%s index %d out of dims [%d] %d") \
    X(MR_NOTARRAY, "Not an array") \
    X(MR_NO_DATAD, "no dd for (%s)") \
    X(MR_NO_DEFND, "Formfield (%s) of (%s) not defined in dd") \
    X(MR_NO_MESSG, "message 'mess%8s%c' not found") \
    X(MR_NO_PERMS, "no permission for '%s'") \
    X(MR_OBJ_CURP, "corrupted object (%s)") \
    X(MR_OPT_FILE, "can't open options file (%s)") \
    X(MR_OUTDIMS, "element %d of (%s) out of dims") \
    X(MR_PASSWORD, "Password:") \
    X(MR_PUTFIND, "put.var/export: can't find (%s)") \
    X(MR_RELEASE, "(%s) Object release %d.%d, expected %d.%d.") \
    X(MR_TYPEMIS, "Type mismatch") \
    X(MR_UNDEFLBL, "(%s) undefined function") \
    X(MR_UNK_DOMN, "field '%s' has an unknown domain '%s'") \
    X(MR_UNK_FFLD, "unknown formfield '%s'") \
    X(MR_UNK_TYPE, "Unknown '%s' flag %lo") \
    X(MR_DM_RND1, "Normal") \
    X(MR_DM_RND2, "Round up") \
    X(MR_DM_UP, "Rounding        :") \
    X(MR_DM_LO, "Lowercase") \
    X(MR_TEXTMAIL, "Text/Mail") \
    X(MR_FIELD, "Field") \
    X(MR_GETALMSG, "Digit expected") \
    X(MR_INTMSG, "Integer expected") \
    X(MR_GRENSMSG, "Only numbers from %s to %s") \
    X(MR_TEKENMSG, "'%c' is not allowed") \
    X(MR_ZSSTEKENMSG, "'%s' is not allowed") \
    X(MR_DFLT_MSG, "You have to enter something") \
    X(MR_MSG_J_NE, "Please enter Y or N") \
    X(MR_CHECK_JN, "yYnN") \
    X(MR_TKRT_MSG, "Too short") \
    X(MR_DATM_MSG, "Bad date") \
    X(MR_MSG_TKST, "Press <RETURN>") \
    X(MR_E_USER, "Can't find user file '%s'") \
    X(MR_E_TERM, "No permission for this terminal") \
    X(MR_E_TIME, "No permission to run at this time") \
    X(MR_E_DAYNR, "Can't translate date format to string") \
    X(MR_BAD_USER, "Not authorized to run as user '%s'") \
    X(MR_OVERFLOW, "Overflow: format='%s' value='%s'") \
    X(MR_NODATEFMT, "Unknown date format '%s'") \
    X(MR_NOCURRFMT, "Unknown currency format '%s'") \
    X(MR_NOFMT, "Unknown format '%s'") \
    X(MR_NULL_POINTER, "Use of NULL pointer on '%s'") \
    X(MR_UNK_PDOM, "Unknown program domain '%s'") \
    X(MR_DEBUGGER, "Debugger") \
    X(MR_DBG_STATUS, "Debugger") \
    X(MR_DBG_SRCTIT, "Debugger: source file %s, main object %s, process %ld") \
    X(MR_DBG_QUIT_BUT, "Quit") \
    X(MR_DBG_CONTINUE_BUT, "Continue") \
    X(MR_DBG_NEXT_BUT, "Next") \
    X(MR_DBG_STEP_BUT, "Step") \
    X(MR_DBG_RETURN_BUT, "Return") \
    X(MR_DBG_STATUS_BUT, "Status") \
    X(MR_DBG_PGUP_BUT, "PgUp") \
    X(MR_DBG_PGDN_BUT, "PgDn") \
    X(MR_DBG_STACK_BUT, "Stack") \
    X(MR_DBG_BACK_BUT, "Back") \
    X(MR_DBG_HELP_BUT, "Help") \
    X(MR_START_UI, "Please start the user interface or enter any valid options (use -? for options)\n") \
    X(MR_NOARGLIST, "List of arguments in process %d not found") \
    X(MR_NOATTRIBUTE, "Unknown attribute type %d in process %d") \
    X(MR_NESTED_ARGLIST, "List of arguments as element of a list of arguments not allowed") \
    X(MR_TYPE_REDECL, "Type %d already present in list of arguments %d in process %d")

#define MIR_TEXT_DECLARE(code, text) extern const char *code;
MIR_TEXTS(MIR_TEXT_DECLARE)
#undef MIR_TEXT_DECLARE

// The table (code name, variable, default), ended by an empty record.
extern TextTableEntry mir_txt[];

// Every variable back at its default (escape sequences processed).
void init_mir_text(void);
// Applies "lib/textinf/mrtext0<language>" for the user's language
// (AL_TEXT_LANG overrides it): 0, or -1 when there is no such file (the
// defaults stay). A line whose conversions differ from the default's is
// logged and left out.
int init_messages(void);
// Lists the table with its defaults on standard output.
void dump_mir_text(void);

// 1 when `translation` takes the same printf arguments as `original` (same
// conversions in the same order, no %n), else 0.
int mir_text_conversions_match(const char *original, const char *translation);
