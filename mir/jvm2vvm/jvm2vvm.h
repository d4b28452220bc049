// The bridge between the embedded Java VM and the virtual machine's Java
// queues: the exports the VM binds by name when it loads libjvm2vvm, and
// the shapes of the callbacks it hands over.
//
// Invariants: the library keeps no queue state; each slot is set once by the
// VM before the Java VM is created and only read afterwards, from any Java
// thread.
#pragma once

#include <cstdarg>

extern "C" {

// The VM's queue operations, called on Java threads (Part of the VM's Java
// queue module): results as the VM's callbacks give them.
typedef int (*JvmPutBucketCallBack)(int queue_id, const void *body, int length, const char *header);
typedef int (*JvmGetBucketCallBack)(int queue_id, void *body, int maximum, char *header);
typedef int (*JvmLookupQueueCallBack)(int queue_id, char *header);
typedef int (*JvmInstallListenerCallBack)(int queue_id);
// The VM's trace routine (printf style) and its error routine.
typedef int (*JvmDebugLogFunction)(const char *format, ...);
typedef int (*JvmErrorLogFunction)(const char *file, int line, const char *keyword, int flags,
                                   const char *format, ...);

// The interface version the VM expects of retrieveVersion.
enum { JVM2VVM_VERSION = 3 };
// Room for a bucket header with its terminator.
enum { JVM2VVM_HEADER_SIZE = 1024 };

JvmPutBucketCallBack setJvmPutBucketCallBack(JvmPutBucketCallBack callback);
JvmGetBucketCallBack setJvmGetBucketCallBack(JvmGetBucketCallBack callback);
JvmLookupQueueCallBack setJvmLookupQueueCallBack(JvmLookupQueueCallBack callback);
JvmInstallListenerCallBack setJvmInstallListenerCallBack(JvmInstallListenerCallBack callback);
int setJvmDebugLog(JvmDebugLogFunction routine);
JvmErrorLogFunction setJvmErrorLog(JvmErrorLogFunction routine);
int retrieveVersion(void);

// Item n of the library's version block (as the runtime's get_version), and
// the whole block on standard error.
const char *jvm2vvm_get_version(int n);
// The exports every library of the system carries for the ident tool
// (get_version as the runtime declares it).
const char *const *get_libjvm2vvm_ident(void);
const char *const *get_libjvm2vvm_csident(void);
const char *get_version(int n);
void jvm2vvm_print_version(int flag);

}
