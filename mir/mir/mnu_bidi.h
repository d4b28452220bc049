// The writing direction of a language, from the language table xqaad110
// (one row per language code, xqaad110.clan, with xqaad110.bidi 1 for a
// language written right to left), read through the database client in a
// session of its own, "vshell(bidi)", opened and closed for each question.
//
// Invariant: the answer for the code asked last is kept and given again
// for the same code, once a row has been found at least once; a table that
// cannot be opened is reported and answers -1, and is asked again next time.
#pragma once

// 1 when language is written right to left, 0 when not (also for a code
// without a row), -1 when the language table cannot be opened.
int ZSSislang_bidi(int language);
// Forgets the kept answer.
void ZSSislang_bidi_forget(void);

// The built-in mb.isbidi.language(language): the first character of the
// text (or a number's value as the code) asked of ZSSislang_bidi.
int zss_isbidilanguage(int argc);
