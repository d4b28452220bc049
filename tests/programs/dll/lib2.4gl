function extern long both()
{
  return(2)
}
