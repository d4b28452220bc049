package com.vorn.vornvm;

import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.nio.ByteBuffer;
import java.nio.ByteOrder;
import java.nio.charset.StandardCharsets;

/**
 * Calls static Java methods for 4GL programs. {@link #start} listens on the
 * VM's request queue; each request message (written by the VM in machine
 * byte order) names a class, a static method and its arguments:
 *
 * <pre>
 * 1 byte   kind: 1 no result wanted, 2 result wanted
 * kind 2:  4 bytes return queue id, 4 bytes process id high word (0),
 *          4 bytes process id, 1 byte synchronous flag
 * 4 + n    class name, 4 + n method name
 * 1 byte   argument count, then per argument: 1 byte letter ('l' int,
 *          'd' double, 's' String), 1 byte dimensions; a plain string:
 *          4 bytes length and its bytes; otherwise one 4-byte count per
 *          dimension and the values (int 4 bytes, double 8 bytes, a string
 *          array's strings of its first count's length each)
 * </pre>
 *
 * A plain long is an int, a plain double a double, an array of either an
 * int[] or double[] and a string array a String[] (of all its elements). The
 * method is found by name and these parameter types. Texts come in UTF-8,
 * the VM having converted them from the process's character set. Every
 * request that wants a result, synchronous (flag 1) or not, runs on a thread
 * of its own, so that a method that takes long delays only its own caller;
 * a request without a result runs on the dispatcher's thread, in the order
 * of the requests. For kind 2 the answer goes to the return queue with the header
 * ":&lt;process id&gt;" and the decimal result as body: a number's int
 * value, 0 for void, 1 or 0 for a boolean, -1 when the method is not found,
 * the request is malformed or the method throws (logged through
 * {@link Queue#LogMessage}).
 */
public final class DispatchMethodListener implements QueueListener {
    private static final java.util.concurrent.ConcurrentHashMap<String, Method> methods =
        new java.util.concurrent.ConcurrentHashMap<>();

    private DispatchMethodListener() {}

    /** Called by the VM once its Java VM runs, with the request queue's id. */
    public static void start(int requestQueueId) {
        int rc = QueueListenerDaemon.addListener(requestQueueId, new DispatchMethodListener());
        if (rc < 0) throw new IllegalStateException("cannot listen on request queue " + requestQueueId + ": " + rc);
    }

    @Override
    public void queueEvent(int queueId, int length) {
        for (;;) {
            Bucket b = new Bucket();
            int rc = Queue.vvmGetBucket(queueId, b);
            if (rc < 0) return;   // empty, or the queue is gone
            if (b.bucket == null) continue;
            Request r;
            try {
                r = Request.parse(b.bucket);
            } catch (RuntimeException e) {
                Queue.LogMessage("DispatchMethodListener: malformed request of " + b.bucket.length + " bytes: " + e, 1);
                continue;
            }
            if (r.kind != 2) {
                r.run();
            } else {
                Thread t = new Thread(r::run, r.synchronous ? "DispatchMethodListener-sync" : "DispatchMethodListener-async");
                t.setDaemon(true);
                t.start();
            }
        }
    }

    private static final class Request {
        int kind;
        int returnQueue;
        long pid;
        boolean synchronous;
        String className;
        String methodName;
        Class<?>[] types;
        Object[] values;

        static Request parse(byte[] data) {
            ByteBuffer in = ByteBuffer.wrap(data).order(ByteOrder.nativeOrder());
            Request r = new Request();
            r.kind = in.get();
            if (r.kind == 2) {
                r.returnQueue = in.getInt();
                long high = in.getInt() & 0xffffffffL;
                long low = in.getInt() & 0xffffffffL;
                r.pid = (high << 32) | low;
                r.synchronous = in.get() == 1;
            } else if (r.kind != 1) {
                throw new IllegalArgumentException("kind " + r.kind);
            }
            r.className = text(in, count(in));
            r.methodName = text(in, count(in));
            int n = in.get() & 0xff;
            r.types = new Class<?>[n];
            r.values = new Object[n];
            for (int i = 0; i < n; i++) {
                char letter = (char) in.get();
                int dims = in.get() & 0xff;
                if (letter == 's' && dims == 1) {
                    r.types[i] = String.class;
                    r.values[i] = text(in, count(in));
                    continue;
                }
                long elements = 1;
                int first = 0;
                for (int d = 0; d < dims; d++) {
                    int c = count(in);
                    if (d == 0) first = c;
                    elements *= c;
                    if (elements > data.length) throw new IllegalArgumentException("array size");
                }
                switch (letter) {
                case 'l':
                    if (dims == 0) {
                        r.types[i] = int.class;
                        r.values[i] = in.getInt();
                    } else {
                        int[] a = new int[(int) elements];
                        for (int k = 0; k < a.length; k++) a[k] = in.getInt();
                        r.types[i] = int[].class;
                        r.values[i] = a;
                    }
                    break;
                case 'd':
                    if (dims == 0) {
                        r.types[i] = double.class;
                        r.values[i] = in.getDouble();
                    } else {
                        double[] a = new double[(int) elements];
                        for (int k = 0; k < a.length; k++) a[k] = in.getDouble();
                        r.types[i] = double[].class;
                        r.values[i] = a;
                    }
                    break;
                case 's': {
                    // A string array: its strings are `first` bytes each.
                    int strings = first == 0 ? 0 : (int) (elements / first);
                    String[] a = new String[strings];
                    for (int k = 0; k < strings; k++) a[k] = cut(text(in, first));
                    r.types[i] = String[].class;
                    r.values[i] = a;
                    break;
                }
                default:
                    throw new IllegalArgumentException("type letter " + (int) letter);
                }
            }
            return r;
        }

        private static int count(ByteBuffer in) {
            int n = in.getInt();
            if (n < 0 || n > in.remaining()) throw new IllegalArgumentException("length " + n);
            return n;
        }

        private static String text(ByteBuffer in, int n) {
            if (n > in.remaining()) throw new IllegalArgumentException("length " + n);
            byte[] b = new byte[n];
            in.get(b);
            return new String(b, StandardCharsets.UTF_8);
        }

        private static String cut(String s) {
            int z = s.indexOf('\0');
            return z < 0 ? s : s.substring(0, z);
        }

        void run() {
            long result;
            try {
                result = call();
            } catch (Throwable t) {
                Throwable cause = t instanceof InvocationTargetException && t.getCause() != null ? t.getCause() : t;
                Queue.LogMessage("DispatchMethodListener: " + className + "." + methodName + ": " + cause, 1);
                result = -1;
            }
            if (kind != 2) return;
            Bucket answer = new Bucket(Long.toString(result).getBytes(StandardCharsets.US_ASCII), ":" + pid);
            int rc = Queue.vvmPutBucket(returnQueue, answer);
            if (rc < 0) Queue.LogMessage("DispatchMethodListener: result for process " + pid + " not sent: " + rc, 1);
        }

        private long call() throws Exception {
            // Found once per class, name and parameter types.
            String key = className + ' ' + methodName + ' ' + java.util.Arrays.toString(types);
            Method m = methods.get(key);
            if (m == null) {
                ClassLoader loader = Thread.currentThread().getContextClassLoader();
                if (loader == null) loader = ClassLoader.getSystemClassLoader();
                Class<?> c = Class.forName(className.replace('/', '.'), true, loader);
                m = c.getMethod(methodName, types);
                if (!Modifier.isStatic(m.getModifiers())) throw new NoSuchMethodException(methodName + " is not static");
                methods.put(key, m);
            }
            Object v = m.invoke(null, values);
            if (v == null) return 0;
            if (v instanceof Boolean) return ((Boolean) v) ? 1 : 0;
            if (v instanceof Number) return ((Number) v).intValue();
            if (v instanceof Character) return (Character) v;
            return 0;
        }
    }
}
