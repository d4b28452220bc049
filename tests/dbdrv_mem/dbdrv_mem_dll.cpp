// The in-process form of dbdrv_mem: the framework's entry points come from
// the driver library itself (driver_init, driver_main_loop) and from the IPC
// layer (dir_fd_read, dir_fd_write, AlSetCombo); the build pulls them in.
