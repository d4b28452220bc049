// Word splitting of zero-terminated byte strings, for the readers of menu
// and option files: separators and terminators are sets of characters; a
// terminator ends a field even when it is empty.
//
// Every operation that fills a word takes the size of the word buffer and
// cuts a longer word (the buffer always ends with a zero byte).
#pragma once

// Skips separators that are not terminators and copies the word up to the
// next separator, terminator or end; returns where the next field starts:
// behind one terminator when the next non-separator is a terminator, else
// at the next word, null at the end of the text. With an empty terminator
// set, the position right behind the word.
const char *str_get_word(const char *text, char *word, int size, const char *separators, const char *terminators);
// Copies from the start without skipping; null when the text is null or
// starts with a terminator; the position behind the word.
const char *str_copy_word(const char *text, char *word, int size, const char *separators, const char *terminators);
// The first position holding a non-separator or a terminator; null at the end.
const char *str_start_word(const char *text, const char *separators, const char *terminators);
// Removes trailing characters of the set; returns the text.
char *str_bstrip(char *text, const char *characters);
// The position behind the first character of the set; null without one.
const char *str_first_match(const char *text, const char *characters);
