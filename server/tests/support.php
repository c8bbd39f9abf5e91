<?php
// Assertions, temporary folders, child processes and small fixtures for the back end's tests.
declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/bootstrap.php';

final class AssertionFailed extends RuntimeException
{
    public string $where = '';
}

final class SkipTest extends RuntimeException
{
}

function fail(string $message): never
{
    $error = new AssertionFailed($message);
    foreach ($error->getTrace() as $frame) {
        if (isset($frame['file']) && $frame['file'] !== __FILE__) {
            $error->where = basename($frame['file']) . ':' . $frame['line'];
            break;
        }
    }
    throw $error;
}

function check(bool $condition, string $message = 'condition is false'): void
{
    if (!$condition) {
        fail($message);
    }
}

function same(mixed $expected, mixed $actual, string $message = ''): void
{
    if ($expected !== $actual) {
        fail(($message !== '' ? "$message: " : '') . 'expected ' . describe($expected) . ', got ' . describe($actual));
    }
}

function describe(mixed $value): string
{
    $text = is_string($value) && !mb_check_encoding($value, 'UTF-8') ? 'hex:' . bin2hex($value) : var_export($value, true);
    return strlen($text) > 300 ? substr($text, 0, 300) . '…' : $text;
}

function skip(string $why): never
{
    throw new SkipTest($why);
}

$GLOBALS['quarnel_temp_dirs'] = [];

function temp_dir(): string
{
    $dir = sys_get_temp_dir() . '/quarnel-php-' . bin2hex(random_bytes(6));
    mkdir($dir, 0700);
    $GLOBALS['quarnel_temp_dirs'][] = $dir;
    return $dir;
}

function remove_tree(string $path): void
{
    if (is_dir($path) && !is_link($path)) {
        foreach (scandir($path) as $entry) {
            if ($entry !== '.' && $entry !== '..') {
                remove_tree("$path/$entry");
            }
        }
        rmdir($path);
    } elseif (file_exists($path) || is_link($path)) {
        unlink($path);
    }
}

function remove_temp_dirs(): void
{
    foreach ($GLOBALS['quarnel_temp_dirs'] as $dir) {
        remove_tree($dir);
    }
    $GLOBALS['quarnel_temp_dirs'] = [];
}

function write_file(string $path, string $contents): string
{
    if (!is_dir(dirname($path))) {
        mkdir(dirname($path), 0700, true);
    }
    file_put_contents($path, $contents);
    return $path;
}

// Runs a program (argument vector, no shell) with $input on standard input: [exit status, stdout, stderr].
function run_program(array $command, string $input = '', ?array $environment = null): array
{
    $process = proc_open($command, [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, null, $environment);
    if (!is_resource($process)) {
        fail('cannot start ' . $command[0]);
    }
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $output = stream_get_contents($pipes[1]);
    $errors = stream_get_contents($pipes[2]);
    fclose($pipes[1]);
    fclose($pipes[2]);
    return [proc_close($process), $output, $errors];
}

// Runs a program like run_program() (without input) and, while it runs, reads the arguments of every
// process on the machine as often as it can: [exit status, stdout, stderr, the argument vectors seen, each
// once with its arguments joined by blanks]. A process that lives less than one pass over /proc (a few
// milliseconds) may be missed.
function run_program_watching_arguments(array $command, array $environment): array
{
    $output = temp_dir() . '/watched';
    $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$output.out", 'w'], 2 => ['file', "$output.err", 'w']],
        $pipes, null, $environment);
    if (!is_resource($process)) {
        fail('cannot start ' . $command[0]);
    }
    $seen = [];
    do {
        $status = proc_get_status($process);
        foreach (glob('/proc/[0-9]*/cmdline', GLOB_NOSORT) as $file) {
            $arguments = @file_get_contents($file);
            if (is_string($arguments) && $arguments !== '') {
                $seen[rtrim(str_replace("\0", ' ', $arguments))] = true;
            }
        }
    } while ($status['running']);
    proc_close($process);
    return [$status['exitcode'], file_get_contents("$output.out"), file_get_contents("$output.err"), array_keys($seen)];
}

// Runs one of the back end's commands (bin/NAME) over the given state folder.
function run_bin(string $state, array $arguments, array $environment = []): array
{
    return run_program(array_merge([dirname(__DIR__) . '/bin/' . array_shift($arguments)], $arguments), '',
        $environment + ['PATH' => getenv('PATH'), 'QUARNEL_SERVER_STATE' => $state]);
}

// A PNG of the given size: signature, IHDR, one IDAT of blank RGBA rows, IEND.
function make_png(int $width, int $height): string
{
    $chunk = fn(string $type, string $data) => pack('N', strlen($data)) . $type . $data . pack('N', crc32($type . $data));
    $rows = str_repeat("\0" . str_repeat("\0", 4 * $width), $height);
    return "\x89PNG\r\n\x1a\n" . $chunk('IHDR', pack('NNCCCCC', $width, $height, 8, 6, 0, 0, 0))
        . $chunk('IDAT', gzcompress($rows)) . $chunk('IEND', '');
}

// A Linux program as far as its ELF header goes: 64-bit, little endian, of the given type (2 executable,
// 3 position-independent) and machine (62 x86-64); $body follows the header.
function make_elf(string $body = 'linux build', int $machine = 62, int $type = 2, int $class = 2): string
{
    return str_pad("\x7FELF" . chr($class) . "\x01\x01", 16, "\0") . pack('vvV', $type, $machine, 1) . str_repeat("\0", 40) . $body;
}

// A Windows program as far as its headers go: a DOS header whose offset at 0x3C points to the PE
// signature and the file header (machine, characteristics: 0x0022 an executable image, | 0x2000 a DLL).
function make_pe(string $body = 'windows build', int $machine = 0x8664, int $characteristics = 0x0022): string
{
    return str_pad('MZ', 0x3C, "\0") . pack('V', 0x80) . str_repeat("\0", 0x40) . "PE\0\0"
        . pack('vvVVVvv', $machine, 1, 0, 0, 0, 0xF0, $characteristics) . $body;
}

// The database every test runs against: QUARNEL_TEST_DATABASE = sqlite (the default) or pgsql. For
// pgsql the suite starts its own PostgreSQL cluster in a temporary folder (TestPostgres) and gives each
// state a schema of its own, so that every state begins with an empty database as a new SQLite file does.
function test_database(): string
{
    $name = getenv('QUARNEL_TEST_DATABASE');
    return is_string($name) && $name !== '' ? $name : 'sqlite';
}

// The "database" member of a new state's configuration: empty for SQLite (the state's own file).
function test_database_config(): array
{
    return test_database() === 'pgsql' ? ['dsn' => TestPostgres::get()->newSchemaDsn(), 'user' => 'postgres'] : [];
}

// A connection to an empty database of the suite's kind.
function test_pdo(): PDO
{
    return test_database() === 'pgsql' ? new PDO(TestPostgres::get()->newSchemaDsn(), 'postgres') : new PDO('sqlite::memory:');
}

// A PostgreSQL cluster of Debian's postgresql package, initialised in a temporary folder and listening on a
// unix socket there only, started once per run and stopped when the run ends. The server refuses to run
// as root: as root the cluster belongs to the "postgres" user and its programs run through runuser.
final class TestPostgres
{
    private static ?self $instance = null;
    private string $dir;
    private string $bin;
    private int $port;
    private PDO $admin;

    public static function get(): self
    {
        return self::$instance ??= new self();
    }

    private function __construct()
    {
        $found = glob('/usr/lib/postgresql/*/bin/initdb');
        natsort($found);
        if ($found === []) {
            fail('PostgreSQL is not installed (scripts/install-deps.sh installs the postgresql package)');
        }
        $this->bin = dirname(end($found));
        $this->dir = sys_get_temp_dir() . '/quarnel-pg-' . bin2hex(random_bytes(6));
        mkdir($this->dir, 0700);
        if (posix_geteuid() === 0) {
            chown($this->dir, 'postgres');
        }
        $probe = stream_socket_server('tcp://127.0.0.1:0');
        $this->port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
        fclose($probe);
        register_shutdown_function(fn() => $this->stop());
        // Durability is of no use to a test database; without it schema changes are fast.
        $this->run(['initdb', '-D', "$this->dir/data", '-U', 'postgres', '--auth=trust', '-E', 'UTF8', '--locale=C.UTF-8']);
        $this->run(['pg_ctl', '-D', "$this->dir/data", '-l', "$this->dir/server.log", '-w', '-o',
            "-c listen_addresses='' -c unix_socket_directories='$this->dir' -p $this->port -c fsync=off "
            . '-c synchronous_commit=off -c full_page_writes=off -c max_connections=200', 'start']);
        $this->admin = new PDO("pgsql:host=$this->dir;port=$this->port;dbname=postgres", 'postgres');
        $this->admin->exec('CREATE DATABASE quarnel');
        $this->admin = new PDO($this->dsn(), 'postgres');
        $this->admin->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
    }

    private function run(array $command): void
    {
        $command[0] = "$this->bin/$command[0]";
        if (posix_geteuid() === 0) {
            $command = array_merge(['runuser', '-u', 'postgres', '--'], $command);
        }
        [$status, $output, $errors] = run_program($command, '', ['PATH' => getenv('PATH')]);
        if ($status !== 0) {
            fail(implode(' ', $command) . " failed: $output$errors" . @file_get_contents("$this->dir/server.log"));
        }
    }

    public function dsn(string $options = ''): string
    {
        return "pgsql:host=$this->dir;port=$this->port;dbname=quarnel" . ($options !== '' ? ";options='$options'" : '');
    }

    // A DSN whose connections see only a new, empty schema.
    public function newSchemaDsn(): string
    {
        $schema = 's' . bin2hex(random_bytes(6));
        $this->admin->exec("CREATE SCHEMA $schema");
        return $this->dsn("-c search_path=$schema");
    }

    public function stop(): void
    {
        if (is_dir("$this->dir/data")) {
            $this->run(['pg_ctl', '-D', "$this->dir/data", '-m', 'immediate', '-w', 'stop']);
        }
        remove_tree($this->dir);
    }
}

// What a PNG shows: [width, height, digest of its RGBA pixels], or null when GD cannot read it.
function png_pixels(string $png): ?array
{
    $image = @imagecreatefromstring($png);
    if ($image === false) {
        return null;
    }
    $pixels = '';
    for ($y = 0; $y < imagesy($image); $y++) {
        for ($x = 0; $x < imagesx($image); $x++) {
            $colour = imagecolorsforindex($image, imagecolorat($image, $x, $y));
            $pixels .= pack('C4', $colour['red'], $colour['green'], $colour['blue'], $colour['alpha']);
        }
    }
    return [imagesx($image), imagesy($image), md5($pixels)];
}

// A PNG of the given size whose pixels differ (so that a decoder that loses them shows).
function make_pattern_png(int $width, int $height): string
{
    $image = imagecreatetruecolor($width, $height);
    imagealphablending($image, false);
    imagesavealpha($image, true);
    for ($y = 0; $y < $height; $y++) {
        for ($x = 0; $x < $width; $x++) {
            imagesetpixel($image, $x, $y, imagecolorallocatealpha($image, ($x * 4) & 255, ($y * 8) & 255, ($x ^ $y) & 255, ($x + $y) % 128));
        }
    }
    ob_start();
    imagepng($image);
    return ob_get_clean();
}

// A state folder with fast password hashing, the suite's database and the given configuration on top of
// the defaults.
function make_state(array $config = [], ?array $catalogue = null): string
{
    $dir = temp_dir() . '/state';
    $database = test_database_config();
    write_file("$dir/config.json", json_encode(array_replace_recursive(['password_cost' => 4]
        + ($database !== [] ? ['database' => $database] : []), $config)));
    if ($catalogue !== null) {
        write_file("$dir/catalogue.json", json_encode($catalogue, JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES));
    }
    Quarnel\Config::seed($dir);
    return $dir;
}

// Sets members of a state's config.json the way an administrator edits the file (other members as written).
function edit_config(string $state, array $members): void
{
    $document = json_decode(file_get_contents("$state/config.json"), false);
    foreach ($members as $name => $value) {
        $document->$name = $value;
    }
    file_put_contents("$state/config.json", json_encode($document, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES | JSON_PRESERVE_ZERO_FRACTION));
}

function read_log(string $stateDir): array
{
    $text = @file_get_contents("$stateDir/requests.log");
    return $text === false ? [] : array_map(fn($line) => json_decode($line, true), explode("\n", trim($text)));
}

// The back end through bin/serve on a free loopback port, stopped when the object goes.
const HTTP_KEY = 'HttpTestServerKey000';

final class Served
{
    public readonly string $base;
    private $process;
    public readonly string $output;

    public function __construct(public readonly string $state, array $environment = [])
    {
        $probe = stream_socket_server('tcp://127.0.0.1:0');
        $port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
        fclose($probe);
        $this->base = "http://127.0.0.1:$port/api/launcher/v1";
        $this->output = temp_dir() . '/serve.out';
        $environment += ['PATH' => getenv('PATH'), 'QUARNEL_SERVER_STATE' => $state, 'QUARNEL_SERVER_KEY' => HTTP_KEY];
        // A session of its own: with PHP_CLI_SERVER_WORKERS the workers are stopped with their parent.
        $this->process = proc_open(['setsid', dirname(__DIR__) . '/bin/serve', (string)$port],
            [0 => ['file', '/dev/null', 'r'], 1 => ['file', $this->output, 'w'], 2 => ['file', $this->output, 'w']],
            $pipes, null, $environment);
        for ($i = 0; $i < 100; $i++) {
            $connection = @stream_socket_client("tcp://127.0.0.1:$port", $code, $message, 0.1);
            if ($connection !== false) {
                fclose($connection);
                return;
            }
            usleep(50000);
        }
        $this->stop();
        fail('bin/serve did not start: ' . @file_get_contents($this->output));
    }

    public function stop(): void
    {
        if (is_resource($this->process)) {
            posix_kill(-proc_get_status($this->process)['pid'], SIGTERM);
            proc_close($this->process);
        }
    }

    public function __destruct()
    {
        $this->stop();
    }

    // [HTTP status, body]; $path is below the scripts' folder, or from the host's root when $fromRoot.
    public function request(string $method, string $path, ?string $body = null, string $contentType = 'application/x-www-form-urlencoded',
                            bool $fromRoot = false, array $headers = []): array
    {
        $curl = curl_init(($fromRoot ? substr($this->base, 0, strpos($this->base, '/api/')) : $this->base) . $path);
        curl_setopt_array($curl, [CURLOPT_CUSTOMREQUEST => $method, CURLOPT_RETURNTRANSFER => true, CURLOPT_PATH_AS_IS => true,
            CURLOPT_TIMEOUT => 20, CURLOPT_HTTPHEADER => array_merge(["Content-Type: $contentType", 'Expect:'], $headers)]);
        if ($method === 'HEAD') {
            curl_setopt($curl, CURLOPT_NOBODY, true);
        }
        if ($body !== null) {
            curl_setopt($curl, CURLOPT_POSTFIELDS, $body);
        }
        $reply = curl_exec($curl);
        check($reply !== false, 'no reply: ' . curl_error($curl));
        return [curl_getinfo($curl, CURLINFO_RESPONSE_CODE), $reply];
    }

    // A sealed request as a curl handle, sent from the given loopback address (the server sees it as the
    // client's address; the whole of 127.0.0.0/8 reaches it).
    public function sealedHandle(string $script, array $request, string $from = '127.0.0.1'): CurlHandle
    {
        $curl = curl_init("$this->base/$script");
        curl_setopt_array($curl, [CURLOPT_POST => true, CURLOPT_RETURNTRANSFER => true, CURLOPT_TIMEOUT => 60,
            CURLOPT_INTERFACE => $from,
            CURLOPT_POSTFIELDS => Quarnel\Envelope::seal(json_encode($request, JSON_UNESCAPED_UNICODE), HTTP_KEY),
            CURLOPT_HTTPHEADER => ['Content-Type: application/x-www-form-urlencoded', 'Expect:']]);
        return $curl;
    }

    // The opened reply of a finished handle of sealedHandle(), or null when it does not open.
    public static function openedReply(CurlHandle $curl, ?CurlMultiHandle $multi = null): ?array
    {
        $text = Quarnel\Envelope::open($multi === null ? (string)curl_exec($curl) : (string)curl_multi_getcontent($curl), HTTP_KEY);
        return $text === null ? null : json_decode($text, true);
    }

    // The reply's status and headers (names in lowercase) to a GET of $path below the scripts' folder.
    public function headers(string $path): array
    {
        $headers = [];
        $curl = curl_init($this->base . $path);
        curl_setopt_array($curl, [CURLOPT_RETURNTRANSFER => true, CURLOPT_TIMEOUT => 20,
            CURLOPT_HEADERFUNCTION => function ($curl, string $line) use (&$headers): int {
                if (str_contains($line, ':')) {
                    [$name, $value] = explode(':', $line, 2);
                    $headers[strtolower($name)] = trim($value);
                }
                return strlen($line);
            }]);
        check(curl_exec($curl) !== false, 'no reply: ' . curl_error($curl));
        return [curl_getinfo($curl, CURLINFO_RESPONSE_CODE), $headers];
    }

    // Sends the sealed requests all at once; their replies opened, in order (null when one does not open).
    public function sealedAtOnce(string $script, array $requests, string $from = '127.0.0.1'): array
    {
        $multi = curl_multi_init();
        $handles = [];
        foreach ($requests as $request) {
            $curl = $this->sealedHandle($script, $request, $from);
            curl_multi_add_handle($multi, $curl);
            $handles[] = $curl;
        }
        do {
            curl_multi_exec($multi, $running);
            curl_multi_select($multi, 0.1);
        } while ($running > 0);
        $replies = [];
        foreach ($handles as $curl) {
            $replies[] = self::openedReply($curl, $multi);
            curl_multi_remove_handle($multi, $curl);
        }
        curl_multi_close($multi);
        return $replies;
    }

    public function sealed(string $script, array $request, array $headers = []): ?array
    {
        [, $reply] = $this->request('POST', "/$script", Quarnel\Envelope::seal(json_encode($request, JSON_UNESCAPED_UNICODE), HTTP_KEY),
            headers: $headers);
        $text = Quarnel\Envelope::open($reply, HTTP_KEY);
        return $text === null ? null : json_decode($text, true);
    }
}

function hex_password(string $password): string
{
    return strtoupper(bin2hex($password));
}
