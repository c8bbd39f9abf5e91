package quarnel.demo;

import java.io.BufferedReader;
import java.io.FileDescriptor;
import java.io.FileOutputStream;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.security.MessageDigest;
import java.security.NoSuchAlgorithmException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;

/**
 * The demo game of the reference back end. It stands in for the real client: the launcher starts it
 * in-process like the game, and it reports what it was given.
 *
 * <p>Output (UTF-8, one item per line):
 * <pre>
 * DemoGame: started
 * arg[0]=--username
 * arg[1]=demo
 * ...
 * property java.library.path=...
 * property user.dir=...          (the working folder)
 * property java.class.path=...
 * property java.home=...
 * property java.version=...
 * DemoGame: finished
 * </pre>
 * The value after "--accessToken" is a session secret: it is printed as "sha256:" and the lowercase hex
 * SHA-256 of its UTF-8 bytes (the back end keeps the same digest), never in clear.
 *
 * <p>By default the game ends at once by returning from main. "--wait SECONDS" (or the system property
 * "quarnel.demo.wait") keeps it running until a line "quit" arrives on standard input or SECONDS have
 * passed (0: no time limit); it prints "DemoGame: waiting" first and "DemoGame: quit received" or
 * "DemoGame: wait over" after. "--exit-code N" (or "quarnel.demo.exitCode") ends it through
 * System.exit(N), as the real game ends its process. No thread it starts keeps the virtual machine alive.
 */
public final class DemoGame {
    private static final String[] PROPERTIES = {"java.library.path", "user.dir", "java.class.path", "java.home",
            "java.version"};

    private DemoGame() {
    }

    public static void main(String[] args) throws InterruptedException {
        PrintStream out = new PrintStream(new FileOutputStream(FileDescriptor.out), true, StandardCharsets.UTF_8);
        out.println("DemoGame: started");
        String wait = System.getProperty("quarnel.demo.wait");
        String exitCode = System.getProperty("quarnel.demo.exitCode");
        for (int i = 0; i < args.length; i++) {
            boolean secret = i > 0 && args[i - 1].equals("--accessToken");
            out.println("arg[" + i + "]=" + (secret ? "sha256:" + sha256(args[i]) : args[i]));
            if (i + 1 < args.length && args[i].equals("--wait")) {
                wait = args[i + 1];
            }
            if (i + 1 < args.length && args[i].equals("--exit-code")) {
                exitCode = args[i + 1];
            }
        }
        for (String name : PROPERTIES) {
            out.println("property " + name + "=" + System.getProperty(name, ""));
        }
        if (wait != null) {
            Long seconds = parse(wait);
            if (seconds == null || seconds < 0) {
                out.println("DemoGame: ignoring the wait \"" + wait + "\": not a number of seconds");
            } else {
                waitForQuit(seconds, out);
            }
        }
        out.println("DemoGame: finished");
        out.flush();
        if (exitCode != null) {
            Long code = parse(exitCode);
            System.exit(code == null ? 2 : code.intValue());
        }
    }

    private static void waitForQuit(long seconds, PrintStream out) throws InterruptedException {
        CountDownLatch quit = new CountDownLatch(1);
        // A daemon thread: when the wait is over it must not keep the virtual machine from ending.
        Thread reader = new Thread(() -> {
            BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
            try {
                for (String line = in.readLine(); line != null; line = in.readLine()) {
                    if (line.trim().equals("quit")) {
                        quit.countDown();
                        return;
                    }
                }
            } catch (IOException ignored) {
                // Without standard input only the time limit ends the wait.
            }
        }, "DemoGame stdin");
        reader.setDaemon(true);
        reader.start();
        out.println("DemoGame: waiting");
        boolean quitReceived;
        if (seconds == 0) {
            quit.await();
            quitReceived = true;
        } else {
            quitReceived = quit.await(seconds, TimeUnit.SECONDS);
        }
        out.println(quitReceived ? "DemoGame: quit received" : "DemoGame: wait over");
    }

    private static Long parse(String text) {
        try {
            return Long.parseLong(text.trim());
        } catch (NumberFormatException e) {
            return null;
        }
    }

    private static String sha256(String text) {
        try {
            StringBuilder hex = new StringBuilder();
            for (byte b : MessageDigest.getInstance("SHA-256").digest(text.getBytes(StandardCharsets.UTF_8))) {
                hex.append(String.format("%02x", b));
            }
            return hex.toString();
        } catch (NoSuchAlgorithmException e) {
            return "unavailable";
        }
    }
}
