| The date built-ins: day numbers and calendar dates, weeks with and
| without the year correction, the user's date layouts, field input texts
| and the DDMMYY texts of gregdate and w.to.dat$.
long y, m, d, n, wd, yd, wk, wy
string text(12), layout(12)

function main()
{
  n = num.to.date(1, y, m, d)
  vsh.mesg$(sprintf$("%d: %d-%d-%d", n, y, m, d))
  vsh.mesg$(sprintf$("%d %d", num.to.date(0, y, m, d), num.to.date(3652060, y, m, d)))
  n = num.to.date(3652059, y, m, d)
  vsh.mesg$(sprintf$("%d-%d-%d", y, m, d))
  vsh.mesg$(sprintf$("%d %d %d %d", date.to.num(2006, 1, 1), date.to.num(2000, 2, 29), date.to.num(1900, 2, 29), date.to.num(2001, 13, 1)))
  vsh.mesg$(sprintf$("%d %d", date.to.num(1970, 1, 1), date.to.num(2001, 4, 31)))
  | The year is not checked: the count goes on past 9999.
  vsh.mesg$(sprintf$("%d %d", date.to.num(10000, 1, 1), date.to.num(10000, 2, 30)))
  n = num.to.week(date.to.num(2005, 1, 1), wd, yd, wk)
  vsh.mesg$(sprintf$("%d: day %d of year, week %d", n, yd, wk))
  n = num.to.week(date.to.num(2005, 1, 1), wd, yd, wk, wy)
  vsh.mesg$(sprintf$("week %d of %d", wk, wy))
  n = num.to.week(date.to.num(2024, 12, 31), wd, yd, wk, wy)
  vsh.mesg$(sprintf$("week %d of %d", wk, wy))
  vsh.mesg$(sprintf$("%d %d %d", week.to.num(1, 2006, 1), week.to.num(0, 2006, 1), week.to.num(1, 2006, 8)))
  vsh.mesg$("[" & num.to.date$(0, 1) & "][" & num.to.date$(732312, 0) & "]")
  text = num.to.date$(732312, 3, layout)
  vsh.mesg$(text & " " & layout)
  vsh.mesg$(w.to.dat$(1, 2006, 1) & " " & w.to.dat$(0, 2006, 1) & "|")
  dat$ = "310179"
  gregdate()
  vsh.mesg$(sprintf$("%d %d %d %s", daynr1, daynr2, week, firstweek$))
  dat$ = "010100"
  gregdate()
  vsh.mesg$(sprintf$("%d %d %d %s", daynr1, daynr2, week, firstweek$))
  dat$ = "320179"
  gregdate()
  vsh.mesg$(sprintf$("%d %d %d", daynr1, daynr2, week))
  vsh.mesg$(sprintf$("%d %d %d", inputstr.to.date("", "DMY"), inputstr.to.date("0", "DMY"), inputstr.to.date("321306", "DMY")))
  vsh.mesg$(sprintf$("%d", inputstr.to.date("+7", "DMY") - date.num()))
  vsh.mesg$(sprintf$("%d", inputstr.to.date("010106", "DMY")))
  vsh.mesg$(date.to.inputstr$(732312, "DMY", 6))
  exit()
}
