package quarnel.test;

// Has main(String[]), but not a static one: the launcher must not find it.
public class InstanceMain {
    public void main(String[] args) {
    }
}
