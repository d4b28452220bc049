// Line splitting and name lookups shared by the two display test peers.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/ds_1/ds.h"

namespace ds_testpeer {

// Splits a line into words; "double quotes" group blanks, \n \t \0 \\ \" inside.
inline std::vector<std::string> words(const std::string &line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
        // A # starts a comment only where a word would begin: "a #b" gives one word, "a#b" is kept
        // whole.
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        // Quotes count only at the start of a word, so a value with blanks needs the whole word
        // quoted, as in "NAME=a b". An empty pair of quotes gives an empty word.
        if (line[i] == '"') {
            for (i++; i < line.size() && line[i] != '"'; i++) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    char c = line[++i];
                    // Any other escaped character stands for itself, which covers the backslash
                    // and the quote.
                    w.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c == '0' ? '\0' : c);
                } else {
                    w.push_back(line[i]);
                }
            }
            i++;
        } else {
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') w.push_back(line[i++]);
        }
        out.push_back(w);
    }
    return out;
}

// A message type by name ("InitServer") or number; -1 when unknown.
inline int message_type(const std::string &name)
{
    for (int i = 0; i < DsNumMessageTypes; i++)
        if (name == ds_messages[i].name) return i;
    char *end = nullptr;
    long v = std::strtol(name.c_str(), &end, 10);
    // The whole name must be a number: "12" gives 12, "12x" gives -1. The range is not checked.
    return end && *end == 0 && !name.empty() ? int(v) : -1;
}

// The search starts at 1 because 0 is the result for an unknown name. Numbers are not accepted
// here.
inline int attribute_id(const std::string &name)
{
    for (int i = 1; i < DsNumAttributes; i++)
        if (name == ds_attribute_types[i].name) return i;
    return 0;
}

// Falls back to a number; a text that is neither name nor number gives 0, the same as the first
// table entry.
inline int event_type(const std::string &name)
{
    for (int i = 0; i < DsNumEventTypes; i++)
        if (name == ds_event_types[i].name) return i;
    return std::atoi(name.c_str());
}

// Works like event_type, with the same 0 for unreadable text.
inline int signal_number(const std::string &name)
{
    for (int i = 0; i < DsNumSignalTypes; i++)
        if (name == ds_signal_types[i].name) return i;
    return std::atoi(name.c_str());
}

// One attribute value as text, by its data type.
inline std::string value_text(const DsTdata &slot)
{
    // The id is checked before it indexes the table; one out of range takes type 0.
    int type = slot.id > 0 && slot.id < DsNumAttributes ? ds_attribute_types[slot.id].data_type : 0;
    switch (type) {
    case DsTypeInt:
    case DsTypeLong: return std::to_string(long(slot.value));
    case DsTypeString:
    case DsTypeBlock: {
        std::string s = "\"";
        const char *p = reinterpret_cast<const char *>(slot.value);
        // The length bounds the loop, not a terminating zero, so embedded zeros stay visible: the
        // bytes A, 0, 0x1b print as "A\0\x1b". A null pointer prints as empty quotes.
        for (int i = 0; p && i < slot.length; i++) {
            unsigned char c = static_cast<unsigned char>(p[i]);
            if (c == 0) s += "\\0";
            else if (c == '\n') s += "\\n";
            else if (c < 0x20 || c >= 0x7F) { char b[8]; std::snprintf(b, sizeof b, "\\x%02x", c); s += b; }
            else s.push_back(char(c));
        }
        return s + "\"";
    }
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: {
        std::string s;
        // The length counts elements, not bytes. Point arrays are read as plain 32-bit numbers, so
        // a length of 4 prints four numbers.
        for (int i = 0; slot.value && i < slot.length; i++) {
            if (i) s += ",";
            s += std::to_string(type == DsTypeShortArray ? reinterpret_cast<const int16_t *>(slot.value)[i]
                                                         : reinterpret_cast<const int32_t *>(slot.value)[i]);
        }
        return s;
    }
    default: return "?";
    }
}

}  // namespace ds_testpeer
