// File built-ins: the path of a component through the file-device tables,
// file status, disk information, and creating, copying, moving, removing and
// changing files and directories through the stream layer (so that a path may
// name a remote file "machine!file_path").
//
// Invariants: a path longer than its buffer is refused with ENAMETOOLONG in
// the error variable, never cut (a cut path would name another file); an
// output variable that cannot hold a status field is not written.
#pragma once

int fil_pathname(int argc);
int fil_file_stat(int argc);
int fil_stat(int argc);
int fil_diskinfo(int argc);
int fil_mkdir(int argc);
int fil_rmdir(int argc);
int fil_symlink(int argc);
int fil_cp(int argc);
int fil_mv(int argc);
int fil_rm(int argc);
int fil_chmod(int argc);
int fil_chown(int argc);
