/* vshell's zero-filled variables ordered by alignment, widest first, ahead
   of the rest of .bss: the buffers and arrays the compiler aligns to 32
   bytes come first, and the small scalars a start touches lie together after
   them on a few pages. Needs its objects built with -fdata-sections. */
SECTIONS
{
  .bss.sorted : { *(SORT_BY_ALIGNMENT(.bss.*)) }
}
INSERT BEFORE .bss;
