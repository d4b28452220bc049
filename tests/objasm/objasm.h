// Test-support assembler: turns a short text description into a valid
// object file, so that tests of the loader, the interpreter and the object
// tools can run on real objects without the compiler.
//
// The description is line by line; "#" starts a comment outside quotes.
//
//   object [dll] [debug] [profile] [sticky] [notransactions]
//   revision N            obj_revision (default 1)
//   startdate N           compile date as a DateNumber (default: today)
//   name PATH             the object's file name, for the fsm word
//   fsm N                 the fsm word itself (default: fname_sum of the name, else 0)
//   integrity A B C       the three integrity words (default 0 0 0)
//   source TEXT           source path in the first ident (default "objasm")
//   user TEXT             user name in the first ident (default "objasm")
//   ident "text"          a further identification string
//   dll NAME              a used 4GL DLL object (numbered from 1)
//   global NAME           a global function (calls add unknown names too)
//   string "text"         a string constant (code literals add them too)
//   double TEXT           a floating-point constant (PUSHFP operands too)
//   var NAME ATTR... [VALUE...] [domain NAME]
//                         a symbol; ATTR among long double string extern array
//                         fixed based zss common dd_name table; VALUEs in the
//                         compiler's order (a string array: length, then its
//                         dimensions); the value width is chosen as the
//                         compiler chooses it
//   export NAME [return DOMAIN] [attrs N] [required N] [max N]
//   arg NAME [domain D] [attrs N] [where N] [values V...]
//                         a prototype of an exported function and its arguments
//   usage "text"          the DLL usage description
//   describe FUNC "text"  a function description
//   notrailer             write no descriptions trailer at all
//   function NAME [args A &B ...] [locals C ...] [externs D ...]
//       ... code ...      SUB_TEXT is emitted here, SUB_LINK at "end"
//   end
//   function NAME extern DLLNO
//                         a function taken from a used DLL object (no body)
//
// Code lines: "label:", "MNEMONIC operands" or "bytes HEX..." (raw bytes for
// CAT_N, SWITCH_T or deliberately odd code). Operands follow the operand
// kind: symbols by name or index, labels for branches, function names for
// relative and indexed calls, global names for JSR, "quoted" strings for
// string offsets, decimal texts for PUSHFP, numbers for constants; LINE
// takes a line number and a "file" string. Code outside functions is
// assembled where it stands.
#pragma once

#include "headers/objfile.h"

#include <string>
#include <vector>

// Assembles into a record (the header, section table and checksum filled).
// 0, or -1 with "line N: ..." in *error.
int objasm_assemble(const std::string &text, ObjectFile *object, std::string *error);

// Assembles into the bytes of the object file.
int objasm_build(const std::string &text, std::vector<unsigned char> *bytes, std::string *error);

// Assembles and saves to `path`; the fsm word follows the path unless the
// description names another.
int objasm_write_file(const std::string &text, const std::string &path, std::string *error);
