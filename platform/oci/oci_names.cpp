// Names of the dialect that SQLite would not read unquoted: '#' belongs to
// an identifier in the dialect ("t$text#2", a split part's column) but is
// no name character for the shared tokenizer or for SQLite. Such a name,
// written without blanks, becomes one quoted-name token, so that every
// rewrite treats it as the one name it is and SQLite gets it quoted.
#include "platform/oci/oci_int.h"

namespace oci {

using namespace sqltok;

namespace {

bool continues_name(const std::vector<Token> &t, size_t hash)
{
    return hash + 1 < t.size() && is_punct(t[hash], '#') && !t[hash].space_before &&
           (t[hash + 1].kind == Tok::Word || t[hash + 1].kind == Tok::Number) && !t[hash + 1].space_before;
}

}  // namespace

void quote_hash_names(std::vector<Token> &t, std::deque<std::string> &storage)
{
    std::vector<Token> out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); i++) {
        if (t[i].kind != Tok::Word || !continues_name(t, i + 1)) {
            out.push_back(t[i]);
            continue;
        }
        std::string name(t[i].text);
        size_t j = i;
        for (; continues_name(t, j + 1); j += 2) name += "#" + std::string(t[j + 2].text);
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        storage.push_back(quoted + "\"");
        Token q = t[i];
        q.kind = Tok::Quoted;
        q.text = storage.back();
        out.push_back(q);
        i = j;
    }
    t.swap(out);
}

}  // namespace oci
