package quarnel.test;

// Spends its time in short sleeps, as a game's frame limiter does, then returns. Argument: milliseconds.
public class Sleeper {
    public static void main(String[] args) throws InterruptedException {
        long end = System.currentTimeMillis() + Long.parseLong(args[0]);
        while (System.currentTimeMillis() < end) {
            Thread.sleep(5);
        }
    }
}
