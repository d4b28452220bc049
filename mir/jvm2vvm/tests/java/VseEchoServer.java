import java.io.InputStream;
import java.io.OutputStream;
import java.net.InetAddress;
import java.net.ServerSocket;
import java.net.Socket;

/**
 * The benchmark's peer: answers each request of 16 bytes on a loopback
 * connection with the same 16 bytes. Prints its port, then serves one
 * connection after the other until killed.
 */
public final class VseEchoServer {
    public static void main(String[] args) throws Exception {
        int port = args.length > 0 ? Integer.parseInt(args[0]) : 0;
        try (ServerSocket server = new ServerSocket(port, 8, InetAddress.getLoopbackAddress())) {
            System.out.println(server.getLocalPort());
            System.out.flush();
            for (;;) {
                try (Socket s = server.accept()) {
                    s.setTcpNoDelay(true);
                    InputStream in = s.getInputStream();
                    OutputStream out = s.getOutputStream();
                    byte[] request = new byte[16];
                    for (;;) {
                        int got = 0;
                        while (got < 16) {
                            int n = in.read(request, got, 16 - got);
                            if (n < 0) break;
                            got += n;
                        }
                        if (got < 16) break;
                        out.write(request);
                        out.flush();
                    }
                }
            }
        }
    }
}
