// The JNI natives of com.vorn.vornvm.Queue and the setters through which the
// VM hands over its queue callbacks and log routines.
//
// Every native runs on the calling Java thread with that thread's JNI
// environment: it turns Java objects into plain buffers, calls one VM
// callback and turns the answer back. Nothing here locks; the callbacks take
// the queue locks. A missing callback is an answer of -1, never a call
// through null.
#include "mir/jvm2vvm/jvm2vvm.h"

#include <jni.h>

#include <cstdio>
#include <cstring>

#include "com_vorn_vornvm_Queue.h"

static JvmPutBucketCallBack jvmPutBucketIntoQueueCallBack = nullptr;
static JvmGetBucketCallBack jvmGetBucketFromQueueCallBack = nullptr;
static JvmLookupQueueCallBack jvmLookupQueueCallBack = nullptr;
static JvmInstallListenerCallBack jvmInstallListenerCallBack = nullptr;
static JvmDebugLogFunction jvmDebugLog = nullptr;
static JvmErrorLogFunction jvmErrorLog = nullptr;
static int JVM2VVMLoggingEnabled = 0;

#define J2V_TRACE(...)                                              \
    do {                                                            \
        if (JVM2VVMLoggingEnabled && jvmDebugLog) jvmDebugLog(__VA_ARGS__); \
    } while (0)

extern "C" {

JvmPutBucketCallBack setJvmPutBucketCallBack(JvmPutBucketCallBack callback)
{
    return jvmPutBucketIntoQueueCallBack = callback;
}

JvmGetBucketCallBack setJvmGetBucketCallBack(JvmGetBucketCallBack callback)
{
    return jvmGetBucketFromQueueCallBack = callback;
}

JvmLookupQueueCallBack setJvmLookupQueueCallBack(JvmLookupQueueCallBack callback)
{
    return jvmLookupQueueCallBack = callback;
}

JvmInstallListenerCallBack setJvmInstallListenerCallBack(JvmInstallListenerCallBack callback)
{
    return jvmInstallListenerCallBack = callback;
}

int setJvmDebugLog(JvmDebugLogFunction routine)
{
    jvmDebugLog = routine;
    JVM2VVMLoggingEnabled = routine != nullptr;
    return routine ? routine("Enabled logging in jvm2vvm!\n") : 0;
}

JvmErrorLogFunction setJvmErrorLog(JvmErrorLogFunction routine) { return jvmErrorLog = routine; }

int retrieveVersion(void) { return JVM2VVM_VERSION; }

}   // extern "C"

// The field ids of a bucket object: any object with "bucket" ([B) and
// "header" (String). A missing field is left null (and its exception cleared).
struct J2vBucketFields {
    jfieldID bucket = nullptr;
    jfieldID header = nullptr;
};

static J2vBucketFields j2v_fields(JNIEnv *env, jobject object)
{
    J2vBucketFields f;
    jclass cls = env->GetObjectClass(object);
    if (!cls) return f;
    f.bucket = env->GetFieldID(cls, "bucket", "[B");
    if (!f.bucket) env->ExceptionClear();
    f.header = env->GetFieldID(cls, "header", "Ljava/lang/String;");
    if (!f.header) env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return f;
}

JNIEXPORT jint JNICALL Java_com_vorn_vornvm_Queue_vvmGetBucket(JNIEnv *env, jclass, jint queue_id,
                                                               jobject object)
{
    if (!object) return -1;
    J2vBucketFields f = j2v_fields(env, object);
    if (!f.bucket || !f.header) {
        J2V_TRACE("Unable to retrieve bucket identifiers\n");
        return -1;
    }
    if (!jvmLookupQueueCallBack || !jvmGetBucketFromQueueCallBack) return -1;
    // Look-up and take are two calls: another thread may take the bucket in
    // between. The VM takes a bucket only when it fits the array made for
    // it (-5 otherwise), so a longer one is looked up again and a shorter
    // one delivered with its own length: no bucket is cut or lost.
    char header[JVM2VVM_HEADER_SIZE] = "";
    jbyteArray array = nullptr;
    int length = 0;
    for (;;) {
        length = jvmLookupQueueCallBack(queue_id, nullptr);
        if (length < 0) {
            J2V_TRACE("jvm2vvm:Queue.getBucket: No bucket on queue %d\n", int(queue_id));
            return length;
        }
        if (length == 0) {
            int taken = jvmGetBucketFromQueueCallBack(queue_id, nullptr, 0, header);
            if (taken == -5) continue;
            if (taken < 0) return taken;
            break;
        }
        array = env->NewByteArray(length);
        if (!array) {
            env->ExceptionClear();
            J2V_TRACE("jvm2vvm:Queue.getBucket: Byte array creation failed!\n");
            return -2;
        }
        jbyte *elements = env->GetByteArrayElements(array, nullptr);
        if (!elements) {
            env->ExceptionClear();
            env->DeleteLocalRef(array);
            return -2;
        }
        int taken = jvmGetBucketFromQueueCallBack(queue_id, elements, length, header);
        if (taken >= 0 && taken < length) {
            // A shorter bucket came first: it gets an array of its size.
            jbyteArray exact = taken > 0 ? env->NewByteArray(taken) : nullptr;
            if (exact) env->SetByteArrayRegion(exact, 0, taken, elements);
            env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
            env->DeleteLocalRef(array);
            if (taken > 0 && !exact) {
                env->ExceptionClear();
                return -2;
            }
            array = exact;
            length = taken;
            break;
        }
        env->ReleaseByteArrayElements(array, elements, taken == length ? 0 : JNI_ABORT);
        if (taken == length) break;
        env->DeleteLocalRef(array);
        array = nullptr;
        if (taken != -5) return taken;
    }
    if (header[0]) {
        jstring text = env->NewStringUTF(header);
        if (!text) {
            env->ExceptionClear();
            J2V_TRACE("Could not create Java string\n");
            return -1;
        }
        env->SetObjectField(object, f.header, text);
        env->DeleteLocalRef(text);
    }
    env->SetObjectField(object, f.bucket, array);
    if (array) env->DeleteLocalRef(array);
    return length;
}

JNIEXPORT jint JNICALL Java_com_vorn_vornvm_Queue_vvmPutBucket(JNIEnv *env, jclass, jint queue_id,
                                                               jobject object)
{
    if (!object) return -1;
    J2vBucketFields f = j2v_fields(env, object);
    if (!f.bucket) return -1;
    jstring header = f.header ? static_cast<jstring>(env->GetObjectField(object, f.header)) : nullptr;
    jbyteArray array = static_cast<jbyteArray>(env->GetObjectField(object, f.bucket));
    if (!array) {
        J2V_TRACE("jvm2vvm:Queue.putBucket: no Java bucket->bucket member!\n");
        if (header) env->DeleteLocalRef(header);
        return -1;
    }
    const char *chars = header ? env->GetStringUTFChars(header, nullptr) : nullptr;
    jsize length = env->GetArrayLength(array);
    jbyte *elements = env->GetByteArrayElements(array, nullptr);
    int rc = -1;
    if (elements && jvmPutBucketIntoQueueCallBack)
        rc = jvmPutBucketIntoQueueCallBack(queue_id, elements, int(length), chars);
    if (chars) env->ReleaseStringUTFChars(header, chars);
    if (elements) env->ReleaseByteArrayElements(array, elements, JNI_ABORT);
    env->DeleteLocalRef(array);
    if (header) env->DeleteLocalRef(header);
    if (rc < 0)
        J2V_TRACE("jvm2vvm:Queue.putBucket: error %d while storing bucket in queue %d\n", rc, int(queue_id));
    else
        J2V_TRACE("jvm2vvm:Queue.putBucket: stored bucket in queue %d\n", int(queue_id));
    return rc;
}

JNIEXPORT jint JNICALL Java_com_vorn_vornvm_Queue_vvmInstallListener(JNIEnv *, jclass, jint queue_id)
{
    if (!jvmInstallListenerCallBack) {
        std::fprintf(stderr, "jvmInstallListenerCallBack not set\n");
        if (!JVM2VVMLoggingEnabled) std::fprintf(stderr, "Also JVM2VVMLoggingEnabled not set\n");
        return -1;
    }
    J2V_TRACE("jvm2vvm:Queue.installListener: installing listener on queue %d\n", int(queue_id));
    return jvmInstallListenerCallBack(queue_id);
}

JNIEXPORT void JNICALL Java_com_vorn_vornvm_Queue_LogMessage(JNIEnv *env, jclass, jstring message,
                                                             jint error)
{
    const char *chars = message ? env->GetStringUTFChars(message, nullptr) : nullptr;
    const char *text = chars ? chars : "_zero pointer";
    if (error) {
        if (jvmErrorLog) jvmErrorLog(__FILE__, __LINE__, "LogMessage", 0, "%s\n", text);
    } else {
        J2V_TRACE("%s\n", text);
    }
    if (chars) env->ReleaseStringUTFChars(message, chars);
}

// A number at a byte offset of the array; 0 for a null array and for an
// offset whose value would not lie wholly inside it.
template <typename T>
static T j2v_number_at(JNIEnv *env, jbyteArray array, jint offset)
{
    if (!array || offset < 0) return T(0);
    jsize length = env->GetArrayLength(array);
    if (long(offset) + long(sizeof(T)) > long(length)) return T(0);
    T value{};
    env->GetByteArrayRegion(array, offset, jsize(sizeof(T)), reinterpret_cast<jbyte *>(&value));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return T(0);
    }
    return value;
}

JNIEXPORT jint JNICALL Java_com_vorn_vornvm_Queue_getInt(JNIEnv *env, jclass, jbyteArray array, jint offset)
{
    return j2v_number_at<jint>(env, array, offset);
}

JNIEXPORT jdouble JNICALL Java_com_vorn_vornvm_Queue_getDouble(JNIEnv *env, jclass, jbyteArray array,
                                                               jint offset)
{
    return j2v_number_at<jdouble>(env, array, offset);
}
