// The embedded Java VM: its lazy start on the first Java built-in, the
// bridge library and the Java libraries, the class path and start options,
// its stop at VM exit, and the two log routines of the Java bridge.
//
// Invariants: one Java VM per VM process, started at most once (a failed
// start is final and its result kept); everything here runs on the VM's own
// thread, whose JNI environment is the only one kept.
#pragma once

#include <cstddef>

#include "headers/jvm2vvm_bridge.h"

// The Java trace flag of DEBUG_LEVEL (option -dbgjvmi).
constexpr int JAVA_DEBUG_FLAG = 0x8000000;

// 0 or more when the Java VM runs, else the kept negative start result.
int checkForJvmIsRunning(void);
// 0, -2 (-ENOENT) or -3 (-ESRCH).
int startJavaVM(int request_queue_id);
int stopJavaVM(void);
// Stops the Java side if it was started; called by the VM's exit paths.
int javaStopVm(void);
// Calls a static void method of a class (a jclass) with the further
// arguments: 0 (also when the method threw), -1.
int executeStaticJavaMethod(void *cls, const char *name, const char *signature, ...);
int getJavaSystemInfo(char *buffer, int size, const char *name);
int openSharedLibraries(void);
int closeSharedLibraries(void);
void SetCallbackPointers(void);
int errorLog(const char *file, int line, const char *keyword, int flags, const char *format, ...);
int jsh_mesg(const char *format, ...);
void setLogLock(void);
void removeLogLock(void);

// The options file and the class path, apart for the tests.
int read_jvm_options(void);
int read_jvmoptfile(const char *path);
int JVMOptListAdd(const char *text);
int JVMOptListGet(const char *text);
void JVMOptListClear(void);
// The class path of $VSE/java into buffer (4096 bytes).
void PrependJavaFilesToClassPath(char *buffer, size_t size);
// The options the Java VM gets, in order, as startJavaVM would make them
// from the current options list, resources and class path: count, texts in
// options[] (each of at most 4096 bytes incl. terminator), at most max.
int javaBuildOptions(char options[][4096], int max);
void AddJavaLibsToEnvVar(const char *variable);
// major.minor.micro of a version text; compJVMVersions -1 when actual is older.
void getJVMBuildVersions(const char *version, int *major, int *minor, int *micro);
int compJVMVersions(const char *recommended, const char *actual);

// The Java VM's own handles (null when it does not run) and the daemon
// classes, for the queue module.
void *javaDispatcherListenerDaemonClass(void);
bool javaVmRunning(void);
// Forgets the once-only start so that a test can start anew (the Java VM
// itself cannot be created twice in one process).
void javaResetForTests(void);
// The bridge library's name the VM opens ("jvm2vvm"), or another for tests.
void javaSetBridgeName(const char *stem);
