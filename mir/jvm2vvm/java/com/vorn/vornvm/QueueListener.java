package com.vorn.vornvm;

/**
 * What user code registers with {@link QueueListenerDaemon#addListener}: told
 * of every bucket put into its queue (length: its body length). A length of
 * 0 may also mean the queue was destroyed; {@link Queue#vvmGetBucket} then
 * answers -1 and the queue must not be used again.
 */
public interface QueueListener {
    void queueEvent(int queueId, int length);
}
