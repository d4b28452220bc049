package com.vorn.vornvm;

/**
 * The VM's message queues as Java threads reach them. Every method is a
 * native of the bridge library libjvm2vvm, which the VM has loaded before it
 * started this Java VM; loading it again here only binds the natives.
 *
 * Results: vvmGetBucket the body length taken (-1 no such queue or the
 * bucket went to another thread, -2 no memory, -3 lock failure, -4 queue
 * empty); vvmPutBucket 0 or negative (-1 no such queue or no bucket array,
 * -3 empty bucket, -4 header too long, -5 no memory, -6/-7 lock failures);
 * vvmInstallListener 0, -2 no such queue, -3 a 4GL process listens already.
 * getInt and getDouble read a number the VM wrote into a request message at
 * a byte offset (machine order); outside the array they give 0.
 */
public final class Queue {
    static {
        try {
            System.loadLibrary("jvm2vvm");
        } catch (UnsatisfiedLinkError e) {
            String vse = System.getenv("VSE");
            if (vse == null) throw e;
            System.load(vse + "/shlib/libjvm2vvm.so");
        }
    }

    private Queue() {}

    public static native int vvmGetBucket(int queueId, Object bucket);
    public static native int vvmPutBucket(int queueId, Object bucket);
    public static native int vvmInstallListener(int queueId);
    /** Writes a message to the VM's trace (error 0) or its error log (error not 0). */
    public static native void LogMessage(String message, int error);
    public static native int getInt(byte[] array, int offset);
    public static native double getDouble(byte[] array, int offset);
}
