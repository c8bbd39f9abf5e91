package quarnel.test;

// Ends the process through System.exit with the code given as its first argument, as a game does.
public class Exit {
    public static void main(String[] args) {
        System.exit(Integer.parseInt(args[0]));
    }
}
