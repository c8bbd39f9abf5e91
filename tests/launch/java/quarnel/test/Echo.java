package quarnel.test;

import java.io.FileOutputStream;
import java.io.OutputStreamWriter;
import java.io.Writer;
import java.nio.charset.StandardCharsets;

// Writes what the launcher handed over into "launch-echo.txt" in the current directory, one item a line.
public class Echo {
    public static void main(String[] args) throws Exception {
        try (Writer out = new OutputStreamWriter(new FileOutputStream("launch-echo.txt"), StandardCharsets.UTF_8)) {
            for (String arg : args) {
                out.write("arg=" + arg + "\n");
            }
            out.write("probe=" + System.getProperty("quarnel.probe") + "\n");
            out.write("library=" + System.getProperty("java.library.path") + "\n");
            out.write("classpath=" + System.getProperty("java.class.path") + "\n");
            out.write("dir=" + System.getProperty("user.dir") + "\n");
        }
    }
}
