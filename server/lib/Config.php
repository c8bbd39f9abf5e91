<?php
// The back end's state folder and its one configuration file (config.json). The state folder holds the
// configuration, the catalogue, the SQLite database, the request log and the public tree "www" (client
// files and lists, skins, cloaks, pictures). A missing state folder or file is created with defaults.
declare(strict_types=1);

namespace Quarnel;

final class ConfigError extends \RuntimeException
{
}

final class Config
{
    // The launcher's built-in demo value; used only when the configuration says "demo": true and no
    // key is configured.
    public const DEMO_SERVER_KEY = 'QuarnelDemoServerKey';

    public readonly string $stateDir;
    public readonly array $values;

    private function __construct(string $stateDir, array $values)
    {
        $this->stateDir = $stateDir;
        $this->values = $values;
    }

    public static function defaults(): array
    {
        return [
            // A state created by the command-line tools or the development server is a demo; one that a
            // web server (PHP-FPM) creates is not, so a deployment never falls back to the public key.
            'demo' => in_array(PHP_SAPI, ['cli', 'cli-server'], true),
            'server_key' => '',
            'database' => ['dsn' => '', 'user' => '', 'password' => ''],
            'public_address' => '',
            'launcher' => ['version' => 8, 'hash64' => '', 'link64' => ''],
            'registration' => true,
            'registrations' => ['per_address' => 10, 'window' => 3600],
            'token_lifetime' => 60,
            'password_cost' => 10,
            // slow_max_wait_ms of earlier releases (how long a request waited for its turn) is ignored: no
            // request waits.
            'login_failures' => ['per_login' => 5, 'per_address' => 20, 'window' => 300, 'slow_after' => 10,
                'slow_interval_ms' => 1000],
            'request_log' => ['max_bytes' => 10485760, 'keep' => 3],
            'skins' => ['max_bytes' => 131072, 'max_width' => 1024, 'max_height' => 1024],
        ];
    }

    // The state folder: QUARNEL_SERVER_STATE, else server/state beside this library.
    public static function stateDirFromEnvironment(): string
    {
        $dir = self::environment('QUARNEL_SERVER_STATE');
        return $dir !== null && $dir !== '' ? rtrim($dir, '/') : dirname(__DIR__) . '/state';
    }

    // A variable from the process environment or, under FastCGI, from the request's parameters.
    public static function environment(string $name): ?string
    {
        if (isset($_SERVER[$name]) && is_string($_SERVER[$name])) {
            return $_SERVER[$name];
        }
        $value = getenv($name);
        return $value === false ? null : $value;
    }

    public static function load(?string $stateDir = null): self
    {
        $stateDir ??= self::stateDirFromEnvironment();
        self::seed($stateDir);
        $text = @file_get_contents($stateDir . '/config.json');
        $loaded = $text === false ? null : json_decode($text, true);
        if (!is_array($loaded)) {
            throw new ConfigError("$stateDir/config.json is not a JSON object");
        }
        return new self($stateDir, array_replace_recursive(self::defaults(), $loaded));
    }

    // Creates what is missing of the state folder; existing files are never touched.
    public static function seed(string $stateDir): void
    {
        // The web server reads www/ as static files (possibly as another user than PHP); the state
        // folder itself is only passed through.
        foreach (['' => 0711, '/www' => 0755, '/www/data' => 0755, '/www/skins' => 0755, '/www/cloaks' => 0755,
                     '/www/img' => 0755] as $sub => $mode) {
            $dir = $stateDir . $sub;
            if (is_dir($dir)) {
                continue;
            }
            if (!@mkdir($dir, $mode, true) && !is_dir($dir)) {
                throw new ConfigError("cannot create the state folder $dir");
            }
            @chmod($dir, $mode);
        }
        $flags = JSON_PRETTY_PRINT | JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES;
        // The configuration may hold the key and the database password.
        self::createOnce($stateDir . '/config.json', json_encode(self::defaults(), $flags) . "\n", 0640);
        if (self::createOnce($stateDir . '/catalogue.json', json_encode(Catalogue::defaults(), $flags) . "\n", 0644)) {
            // The demo server's (empty) client folder, so that make-lists works on a fresh state.
            @mkdir($stateDir . '/www/data/' . Catalogue::defaults()['servers'][0]['client_folder'], 0755, true);
        }
    }

    // True when this call created the file.
    private static function createOnce(string $path, string $contents, int $mode): bool
    {
        if (file_exists($path)) {
            return false;
        }
        // "x" fails when another request created the file first; that one wins.
        $handle = @fopen($path, 'x');
        if ($handle !== false) {
            chmod($path, $mode);
            fwrite($handle, $contents);
            fclose($handle);
            return true;
        }
        return false;
    }

    public function get(string $name, mixed $default = null): mixed
    {
        $value = $this->values;
        foreach (explode('.', $name) as $part) {
            if (!is_array($value) || !array_key_exists($part, $value)) {
                return $default;
            }
            $value = $value[$part];
        }
        return $value;
    }

    public function int(string $name): int
    {
        $value = $this->get($name);
        return is_numeric($value) ? (int)$value : (int)$this->defaultOf($name);
    }

    private function defaultOf(string $name): mixed
    {
        $value = self::defaults();
        foreach (explode('.', $name) as $part) {
            $value = $value[$part] ?? null;
        }
        return $value;
    }

    // The envelope key: QUARNEL_SERVER_KEY, else "server_key" of the file, else the demo placeholder when
    // the file says "demo": true. Null when none applies.
    public function serverKey(): ?string
    {
        $fromEnvironment = self::environment('QUARNEL_SERVER_KEY');
        if ($fromEnvironment !== null && $fromEnvironment !== '') {
            return $fromEnvironment;
        }
        $fromFile = $this->get('server_key');
        if (is_string($fromFile) && $fromFile !== '') {
            return $fromFile;
        }
        return $this->get('demo') === true ? self::DEMO_SERVER_KEY : null;
    }

    public function usesDemoKey(): bool
    {
        return $this->serverKey() === self::DEMO_SERVER_KEY;
    }

    public function dsn(): string
    {
        $dsn = $this->get('database.dsn');
        return is_string($dsn) && $dsn !== '' ? $dsn : 'sqlite:' . $this->stateDir . '/quarnel.sqlite';
    }

    public function databaseUser(): ?string
    {
        $user = $this->get('database.user');
        return is_string($user) && $user !== '' ? $user : null;
    }

    public function databasePassword(): ?string
    {
        $fromEnvironment = self::environment('QUARNEL_DB_PASSWORD');
        if ($fromEnvironment !== null && $fromEnvironment !== '') {
            return $fromEnvironment;
        }
        $password = $this->get('database.password');
        return is_string($password) && $password !== '' ? $password : null;
    }

    public function wwwDir(): string
    {
        return $this->stateDir . '/www';
    }

    public function dataDir(): string
    {
        return $this->stateDir . '/www/data';
    }

    public function catalogueFile(): string
    {
        return $this->stateDir . '/catalogue.json';
    }

    public function logFile(): string
    {
        return $this->stateDir . '/requests.log';
    }
}
