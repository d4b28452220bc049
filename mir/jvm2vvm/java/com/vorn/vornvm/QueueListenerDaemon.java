package com.vorn.vornvm;

import java.util.HashMap;
import java.util.Map;
import java.util.concurrent.LinkedBlockingQueue;

/**
 * Hands the VM's queue events to the listeners user code registered. The VM
 * calls {@link #dispatchQueueEvent} on the thread that put the bucket (often
 * the VM's own thread), so it only records the event; each listener has a
 * daemon thread of its own that calls it. {@link #stopAll} ends them all.
 */
public final class QueueListenerDaemon {
    private static final Map<Integer, Worker> workers = new HashMap<>();

    private QueueListenerDaemon() {}

    private static final class Worker extends Thread {
        final int queueId;
        final QueueListener listener;
        final LinkedBlockingQueue<Integer> events = new LinkedBlockingQueue<>();
        volatile boolean running = true;

        Worker(int queueId, QueueListener listener) {
            super("QueueListenerDaemon-" + queueId);
            this.queueId = queueId;
            this.listener = listener;
            setDaemon(true);
        }

        @Override
        public void run() {
            while (running) {
                int length;
                try {
                    length = events.take();
                } catch (InterruptedException e) {
                    break;
                }
                if (length < 0) break;
                try {
                    listener.queueEvent(queueId, length);
                } catch (Throwable t) {
                    Queue.LogMessage("QueueListenerDaemon: listener on queue " + queueId + " failed: " + t, 1);
                }
            }
        }
    }

    /**
     * Makes the Java side the listener of a queue and registers the listener
     * for its events: the answer of {@link Queue#vvmInstallListener}.
     */
    public static int addListener(int queueId, QueueListener listener) {
        synchronized (workers) {
            if (workers.containsKey(queueId)) return 0;
            Worker w = new Worker(queueId, listener);
            workers.put(queueId, w);
            w.start();
        }
        int rc = Queue.vvmInstallListener(queueId);
        if (rc < 0) removeListener(queueId);
        return rc;
    }

    /** Ends the listener of a queue (its pending events are dropped). */
    public static void removeListener(int queueId) {
        Worker w;
        synchronized (workers) {
            w = workers.remove(queueId);
        }
        if (w != null) {
            w.running = false;
            w.events.offer(-1);
        }
    }

    /** Called by the VM after each put (reserved 0, body length). */
    public static void dispatchQueueEvent(int queueId, int reserved, int length) {
        Worker w;
        synchronized (workers) {
            w = workers.get(queueId);
        }
        if (w != null) w.events.offer(length);
    }

    /** Called by the VM when it stops its Java side. */
    public static void stopAll() {
        Integer[] ids;
        synchronized (workers) {
            ids = workers.keySet().toArray(new Integer[0]);
        }
        for (Integer id : ids) removeListener(id);
    }
}
