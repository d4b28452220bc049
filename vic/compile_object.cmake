# Compiles one 4GL object of the installation (the C interface's server,
# the VM's message program) with this build's vic in a throw-away root of
# its own: the build's standard includes and character sets, the building
# user's settings, and the shared-memory area the compiler attaches, made
# and removed inside a private IPC namespace where the machine allows one.
# -D ROOT=<dir> SOURCE=<.4gl> OUTPUT=<object> BIN=<build/bin> INCLUDES=<dir> ZSS=<dir>
#    COMPILED=<the object's path below obj, as the file-device table puts it>
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE ${ROOT})
file(MAKE_DIRECTORY ${ROOT}/src ${ROOT}/obj ${ROOT}/tmp ${ROOT}/log ${ROOT}/lib/user/u ${ROOT}/lib/defaults)
execute_process(COMMAND id -un OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
file(WRITE ${ROOT}/lib/user/u/u${user} "timezone: UTC\npacc: ci\n")
file(WRITE ${ROOT}/lib/user/u${user} "timezone: UTC\npacc: ci\n")
file(WRITE ${ROOT}/lib/fd${RELEASE}.ci "*:${ROOT}/obj\n")
file(COPY ${INCLUDES}/ DESTINATION ${ROOT}/include${RELEASE})
file(COPY ${ZSS}/ DESTINATION ${ROOT}/lib)
file(COPY ${SOURCE} DESTINATION ${ROOT}/src)
execute_process(COMMAND ${BIN}/shmprobe -m 0 -s 4096 -n 8 OUTPUT_FILE ${ROOT}/lib/shm_param ERROR_QUIET
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "shmprobe failed")
endif()
get_filename_component(name ${SOURCE} NAME_WE)
set(ENV{VSE} ${ROOT})
unset(ENV{VSE_TMP})
# Without the right to a private namespace the area is made in the
# caller's: its key comes from this root's own shm_param, and it is removed
# again whatever vic did.
set(private unshare --ipc)
execute_process(COMMAND unshare --ipc true RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  set(private "")
endif()
execute_process(
  COMMAND ${private} sh -c "cd \"$1\" && \"$2/shmadmin\" -i >/dev/null 2>&1 && \"$2/vic\" -o \"$3\" \"$3.4gl\"; rc=$?; \"$2/shmadmin\" -k >/dev/null 2>&1; exit $rc"
          sh ${ROOT}/src ${BIN} ${name}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0 OR NOT EXISTS ${ROOT}/obj/${COMPILED})
  message(FATAL_ERROR "vic could not compile ${SOURCE}:\n${out}")
endif()
file(COPY_FILE ${ROOT}/obj/${COMPILED} ${OUTPUT})
file(REMOVE_RECURSE ${ROOT})
