// The interface between the VM and its Java bridge library (libjvm2vvm),
// which the VM loads at run time and binds by name: the shapes of the
// callbacks the VM hands over, the setters the library exports, and the
// interface version both sides must agree on.
//
// Invariants: the library keeps no queue state; each slot is set once by the
// VM before the Java VM is created and only read afterwards, from any Java
// thread.
#pragma once

#include <cstdarg>

extern "C" {

// The VM's queue operations, called on Java threads (the VM's Java queue
// module): results as the VM's callbacks give them.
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

}
