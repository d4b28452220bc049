import com.vorn.vornvm.Bucket;
import com.vorn.vornvm.Queue;
import com.vorn.vornvm.QueueListenerDaemon;
import java.nio.charset.StandardCharsets;

/** Static methods the VM's Java tests call from 4GL programs. */
public final class VseJavaTest {
    private VseJavaTest() {}

    public static int add(int a, int b) { return a + b; }
    public static int one() { return 1; }
    public static int div(int a, int b) { return a / b; }
    public static void nothing() {}
    public static boolean yes() { return true; }
    public static int fail() { throw new IllegalStateException("asked to fail"); }
    public static int length(String s) { return s.length(); }
    public static int sum(int[] a) { int s = 0; for (int v : a) s += v; return s; }
    public static int scaled(double d) { return (int) Math.round(d * 100); }
    public static int joined(String[] a) { return String.join(",", a).length() * 1000 + a.length; }
    /** The code point at a position of a text, -1 past its end. */
    public static int codePointAt(String s, int i) { return i < s.codePointCount(0, s.length()) ? s.codePointAt(s.offsetByCodePoints(0, i)) : -1; }
    /** The code points of the first character of each string, summed. */
    public static int firstCodePoints(String[] a) { int s = 0; for (String t : a) s += t.isEmpty() ? 0 : t.codePointAt(0); return s; }
    /** A method that does not return for a long time (its caller waits). */
    public static int never(int ms) throws InterruptedException {
        Thread.sleep(ms);
        return 0;
    }

    public static int slow(int ms, int value) throws InterruptedException {
        Thread.sleep(ms);
        return value;
    }

    private static int put(int queueId, String body, String header) {
        return Queue.vvmPutBucket(queueId, new Bucket(body == null ? null : body.getBytes(StandardCharsets.UTF_8), header));
    }

    /** A Java thread puts a bucket into a 4GL process's queue after a short wait. */
    public static void sendLater(int queueId, String text) {
        Thread t = new Thread(() -> {
            try {
                Thread.sleep(100);
            } catch (InterruptedException e) {
                return;
            }
            put(queueId, text, "from-java");
        });
        t.setDaemon(true);
        t.start();
    }

    /** Puts `count` buckets from a Java thread; answers how many were stored (into a queue field). */
    public static void putMany(int queueId, int count) {
        Thread t = new Thread(() -> {
            for (int i = 1; i <= count; i++) put(queueId, "n" + i, null);
        });
        t.setDaemon(true);
        t.start();
    }

    /** The bridge's edge cases on one queue, packed as one number each. */
    public static int bridgeEmpty(int queueId) {
        Bucket b = new Bucket(new byte[] {7}, "keep");
        int rc = Queue.vvmGetBucket(queueId, b);
        return rc == -4 && b.bucket.length == 1 && "keep".equals(b.header) ? 1 : rc * 10;
    }

    public static int bridgeHeaderOnly(int queueId) {
        int put = put(queueId, "", "only-header");
        Bucket b = new Bucket(new byte[] {1}, null);
        int got = Queue.vvmGetBucket(queueId, b);
        return put == 0 && got == 0 && b.bucket == null && "only-header".equals(b.header) ? 1 : 100 * put + got;
    }

    public static int bridgeNullFields(int queueId) {
        int noHeader = put(queueId, "body", null);
        int noBody = put(queueId, null, "h");
        Bucket b = new Bucket();
        int got = Queue.vvmGetBucket(queueId, b);
        boolean ok = noHeader == 0 && noBody == -1 && got == 4 && b.header == null
            && "body".equals(new String(b.bucket, StandardCharsets.UTF_8));
        return ok ? 1 : 0;
    }

    public static int bridgeNumbers() {
        byte[] le = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, (byte) 0xf8, 0x3f};
        int one = Queue.getInt(le, 0);
        double d = Queue.getDouble(le, 4);
        int outside = Queue.getInt(le, 10) + Queue.getInt(le, -1) + Queue.getInt(null, 0);
        double dOutside = Queue.getDouble(le, 8);
        return one == 1 && d == 1.5 && outside == 0 && dOutside == 0.0 ? 1 : 0;
    }

    public static int bridgeNoQueue() {
        return Queue.vvmGetBucket(999999, new Bucket()) == -1 && put(999999, "x", null) == -1
            && Queue.vvmInstallListener(999999) == -2 ? 1 : 0;
    }

    /** A second Java listener answer, and a VM-listened queue refusing one. */
    public static int installJava(int queueId) {
        return Queue.vvmInstallListener(queueId);
    }

    /** Echoes every bucket of a queue back into another one, from a Java listener. */
    public static int echo(int fromQueue, int toQueue) {
        return QueueListenerDaemon.addListener(fromQueue, (id, length) -> {
            Bucket b = new Bucket();
            while (Queue.vvmGetBucket(id, b) >= 0) {
                Queue.vvmPutBucket(toQueue, new Bucket(b.bucket == null ? new byte[0] : b.bucket, "echo"));
                b = new Bucket();
            }
        });
    }

    /**
     * Two threads drain one queue filled with buckets of different lengths:
     * the number of buckets received whole (every one, when none is lost or cut).
     */
    public static int twoReaders(int queueId, int count) throws InterruptedException {
        for (int i = 1; i <= count; i++) put(queueId, "x".repeat(i % 13 + 1) + ":" + i, null);
        java.util.concurrent.ConcurrentHashMap<String, Boolean> seen = new java.util.concurrent.ConcurrentHashMap<>();
        Runnable reader = () -> {
            for (;;) {
                Bucket b = new Bucket();
                int rc = Queue.vvmGetBucket(queueId, b);
                if (rc == -4) return;
                if (rc < 0 || b.bucket == null || b.bucket.length != rc) continue;
                String text = new String(b.bucket, StandardCharsets.UTF_8);
                int colon = text.indexOf(':');
                int n = Integer.parseInt(text.substring(colon + 1));
                if (colon == n % 13 + 1) seen.put(text, Boolean.TRUE);
            }
        };
        Thread a = new Thread(reader), b = new Thread(reader);
        a.start();
        b.start();
        a.join();
        b.join();
        return seen.size();
    }

    /**
     * Short and lying requests put into the request queue from this Java
     * thread (the dispatcher is told with this thread's JNI environment): the
     * dispatcher drops each with a log line and serves on.
     */
    public static int lyingRequests(int requestQueue) {
        byte[][] bad = {
            {},                                  // nothing at all (refused by the queue)
            {2, 1, 0},                           // cut inside the return queue id
            {1, (byte) 0xe8, 3, 0, 0, 'A'},      // a class name of 1000 bytes in a 6-byte message
            {1, 1, 0, 0, 0, 'A', 1, 0, 0, 0, 'b', 1, 'q', 0},   // an unknown type letter
            {7},                                 // an unknown kind
        };
        int stored = 0;
        for (byte[] b : bad)
            if (Queue.vvmPutBucket(requestQueue, new Bucket(b, null)) == 0) stored++;
        return stored;
    }

    private static final java.util.concurrent.ConcurrentLinkedQueue<Integer> events =
        new java.util.concurrent.ConcurrentLinkedQueue<>();

    /** Listens on a queue from Java, noting the lengths it is told of. */
    public static int watch(int queueId) {
        return QueueListenerDaemon.addListener(queueId, (id, length) -> events.add(length));
    }

    /** Waits up to a second for a length-0 event (the queue was destroyed). */
    public static int sawDestroy() throws InterruptedException {
        for (int i = 0; i < 100; i++) {
            if (events.contains(0)) return 1;
            Thread.sleep(10);
        }
        return 0;
    }
}
