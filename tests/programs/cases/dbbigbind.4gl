| A host variable's text, not the room the variable has, is bound: a short
| text in a large variable finds its row, and so does a text padded with
| blanks to the bind limit of 3071 bytes or past it. A text longer than
| that is refused: the select's error section runs with the error in e and
| the program goes on.
| (sqlite3 on the same rows, the column with COLLATE RTRIM: select numb
| from t where tag = 'abc'; ... tag = 'abc' followed by 3068 and by 3997
| blanks; ... tag = the first 3071, 3072 and 4000 characters of repeated
| 'abcdefghij' ('abcdefghij' 307 times and 'a', then 'b'); all ordered by
| numb. Its answer to the last two queries is no row: here those texts are
| past the limit and refused with 301.)
table ttsbig000
long k, i
string v(4000)

function find(string what(20))
{
  select t.numb:k from tsbig000 t where t.tag = :v order by t.numb
  selectdo
    vsh.mesg$(sprintf$("%s (%d): %d", strip$(what), len(v), k))
  selectempty
    vsh.mesg$(sprintf$("%s (%d): none", strip$(what), len(v)))
  selecterror
    vsh.mesg$(sprintf$("%s (%d): error %d", strip$(what), len(v), e))
  endselect
}

function main()
{
  v = "abc"
  find("short")
  for i = 1 to 3068
    v = v & " "
  endfor
  find("blanks to the limit")
  for i = 1 to 929
    v = v & " "
  endfor
  find("blanks past it")
  v = ""
  for i = 1 to 307
    v = v & "abcdefghij"
  endfor
  v = v & "a"
  find("at the limit")
  v = v & "b"
  find("one past it")
  v = ""
  for i = 1 to 400
    v = v & "abcdefghij"
  endfor
  find("past the limit")
  vsh.mesg$("goes on")
  exit()
}
