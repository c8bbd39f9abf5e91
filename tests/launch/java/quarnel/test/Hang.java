package quarnel.test;

// Blocks the main thread for good on an object's monitor, as a deadlocked game would.
public class Hang {
    public static void main(String[] args) throws InterruptedException {
        Object lock = new Object();
        synchronized (lock) {
            for (;;) {
                lock.wait();
            }
        }
    }
}
