// A bridge library of another interface version, for the VM's test of its
// version check: the same exports, retrieveVersion answers 2.
#include "mir/jvm2vvm/jvm2vvm.h"

extern "C" {
JvmPutBucketCallBack setJvmPutBucketCallBack(JvmPutBucketCallBack c) { return c; }
JvmGetBucketCallBack setJvmGetBucketCallBack(JvmGetBucketCallBack c) { return c; }
JvmLookupQueueCallBack setJvmLookupQueueCallBack(JvmLookupQueueCallBack c) { return c; }
JvmInstallListenerCallBack setJvmInstallListenerCallBack(JvmInstallListenerCallBack c) { return c; }
int setJvmDebugLog(JvmDebugLogFunction) { return 0; }
JvmErrorLogFunction setJvmErrorLog(JvmErrorLogFunction r) { return r; }
int retrieveVersion(void) { return 2; }
}
