<?php
// The demo content of the reference back end: two game servers with small client trees (the demo game's
// jar, a few mods and configuration files, natives, assets with their index), a Java runtime made with
// jlink from the JDK on the machine, the catalogue that describes them, and the demo account. Used by
// bin/demo-setup; every step may run again and leaves the same result.
declare(strict_types=1);

namespace Quarnel\Demo;

require_once dirname(__DIR__) . '/lib/bootstrap.php';

use Quarnel\Config;
use Quarnel\Storage;

final class DemoError extends \RuntimeException
{
}

final class DemoContent
{
    public const JAVA_FOLDER = 'java/runtime64';
    public const JVM_LIBRARY = 'lib/server/libjvm.so';
    public const GAME_JAR = 'demo-game.jar';
    public const MAIN_CLASS = 'quarnel.demo.DemoGame';
    public const DEFAULT_GAME_PORT = 25565;
    public const ACCOUNT = 'demo';
    public const DEFAULT_PASSWORD = 'demo';

    // Where the build puts the demo game's jar, below a build folder.
    public static function jarInBuild(string $buildDir): string
    {
        return rtrim($buildDir, '/') . '/server/demo/' . self::GAME_JAR;
    }

    /**
     * The two demo servers: their catalogue entries, and the files of their client folders (relative
     * to the client folder => contents; null stands for the demo game's jar).
     */
    public static function servers(int $gamePort): array
    {
        return [
            [
                'entry' => [
                    'name' => 'Классика',
                    'info' => 'Ванильное выживание без модов, версия 1.12.2',
                    'ip' => '127.0.0.1',
                    'port' => (string)$gamePort,
                    'preview' => 'PREVIEW_CLASSIC',
                    'client_folder' => 'clients/classic',
                    'jars' => [['name' => 'bin/*.jar']],
                    'natives_path' => 'natives',
                    'assets_path' => 'assets',
                    'asset_index' => '1.12',
                    'version' => '1.12.2',
                    'main_class' => self::MAIN_CLASS,
                    // Arguments are split at blanks: the paths come in the forms with "%20" for blanks.
                    'arguments' => '--username ${auth_player_name} --version ${version_name}'
                        . ' --gameDir ${game_directory} --assetsDir ${assets_root} --assetIndex ${assets_index_name}'
                        . ' --uuid ${auth_uuid} --accessToken ${auth_access_token} --userType ${user_type}'
                        . ' --userProperties ${user_properties} --server $ip --port $port --exit-code 0',
                    'checked_folders' => [
                        ['path' => 'bin', 'mask' => '*.jar', 'recursive' => 'false', 'exclusives' => []],
                        ['path' => 'mods', 'mask' => '*', 'recursive' => 'true', 'exclusives' => []],
                        ['path' => 'config', 'mask' => '*.cfg', 'recursive' => 'true',
                            'exclusives' => [['path' => 'local.cfg']]],
                    ],
                    'addons' => [],
                ],
                'files' => [
                    'bin/' . self::GAME_JAR => null,
                    'mods/QuarnelCore-1.0.jar' => self::filler('QuarnelCore 1.0', 6000),
                    'mods/JourneyMap-5.4.jar' => self::filler('JourneyMap 5.4', 9000),
                    'config/forge.cfg' => "# Forge\ngeneral {\n    B:disableVersionCheck=true\n}\n",
                    'config/quarnel.cfg' => "# Квадрат: настройки клиента\nserver=classic\n",
                    'natives/README.txt' => "Native libraries of the demo client.\n",
                ] + self::assets('1.12', ['minecraft/lang/ru_ru.lang' => "menu.quit=Выйти\n",
                        'minecraft/sounds/click.ogg' => self::filler('click', 700)]),
            ],
            [
                'entry' => [
                    'name' => 'Магия',
                    'info' => 'Магические моды и приключения, версия 1.7.10',
                    'ip' => '127.0.0.1',
                    'port' => (string)($gamePort + 1),
                    'preview' => 'PREVIEW_MAGIC',
                    'client_folder' => 'clients/magic',
                    'jars' => [['name' => 'bin/' . self::GAME_JAR]],
                    'natives_path' => 'natives',
                    'assets_path' => 'assets',
                    'asset_index' => '1.7.10',
                    'version' => '1.7.10',
                    'main_class' => self::MAIN_CLASS,
                    'arguments' => '--username $username --version $version --gameDir $ns_client_dir'
                        . ' --assetsDir ${game_assets} --assetIndex ${assets_index_name} --uuid $uuid'
                        . ' --accessToken $access_token --server $ip --port $port --exit-code 0',
                    'checked_folders' => [
                        ['path' => 'bin', 'mask' => '*.jar', 'recursive' => 'false'],
                        ['path' => 'mods', 'mask' => '*.jar', 'recursive' => 'true', 'exclusives' => []],
                        ['path' => 'config', 'mask' => '*', 'recursive' => 'true',
                            'exclusives' => [['path' => 'journeymap/local.cfg'], ['path' => 'options.cfg']]],
                    ],
                    'addons' => [[
                        'id' => 'optifine',
                        'name' => 'OptiFine HD',
                        'enabled' => 'true',
                        'files' => [['name' => 'mods/OptiFine_HD_U_E7.jar']],
                    ]],
                ],
                'files' => [
                    'bin/' . self::GAME_JAR => null,
                    'mods/Thaumcraft-4.2.jar' => self::filler('Thaumcraft 4.2', 12000),
                    'mods/Baubles-1.0.jar' => self::filler('Baubles 1.0', 3000),
                    'mods/OptiFine_HD_U_E7.jar' => self::filler('OptiFine HD U E7', 8000),
                    'config/thaumcraft.cfg' => "# Таумкрафт\nresearch {\n    I:difficulty=0\n}\n",
                    'config/journeymap/core.cfg' => "minimap.enabled=true\n",
                    'natives/README.txt' => "Native libraries of the demo client.\n",
                ] + self::assets('1.7.10', ['minecraft/lang/ru_RU.lang' => "menu.quit=Выход из игры\n"]),
            ],
        ];
    }

    // The catalogue ("servers_info") of the demo, with the runtime of the given Java major version.
    public static function catalogue(int $gamePort, int $javaVersion): array
    {
        return [
            'servers' => array_map(fn(array $server) => $server['entry'], self::servers($gamePort)),
            'java_info' => [
                'java64_folder' => self::JAVA_FOLDER,
                'jvm64_library_path' => self::JVM_LIBRARY,
                'java_version' => $javaVersion,
                'jvm64_arguments' => '-XX:+UseSerialGC',
                'checked_folders' => [
                    ['path' => 'bin', 'mask' => '*', 'recursive' => 'true'],
                    ['path' => 'lib', 'mask' => '*', 'recursive' => 'true'],
                ],
            ],
        ];
    }

    // Replaces each client folder with its demo files. Returns one report line per folder.
    public static function writeClients(string $dataDir, int $gamePort, string $jar): array
    {
        $jarBytes = @file_get_contents($jar);
        if ($jarBytes === false || $jarBytes === '') {
            throw new DemoError("cannot read the demo game's jar $jar");
        }
        $report = [];
        foreach (self::servers($gamePort) as $server) {
            $folder = $dataDir . '/' . $server['entry']['client_folder'];
            self::removeTree($folder);
            $bytes = 0;
            foreach ($server['files'] as $path => $contents) {
                $contents ??= $jarBytes;
                self::writeFile("$folder/$path", $contents);
                $bytes += strlen($contents);
            }
            $report[] = $server['entry']['client_folder'] . ': ' . count($server['files']) . " files, $bytes bytes";
        }
        return $report;
    }

    /**
     * Makes the runtime with jlink unless the folder already holds one (its "release" file and its JVM
     * library). Returns the runtime's Java major version; $made tells whether jlink ran.
     */
    public static function ensureRuntime(string $dataDir, ?bool &$made = null): int
    {
        $target = $dataDir . '/' . self::JAVA_FOLDER;
        $made = false;
        $version = self::runtimeVersion($target);
        if ($version !== null && is_file("$target/" . self::JVM_LIBRARY)) {
            return $version;
        }
        $jlink = self::findJlink();
        $temporary = $target . '.tmp-' . bin2hex(random_bytes(4));
        @mkdir(dirname($target), 0755, true);
        // Only java.base: the demo game needs nothing else. jlink refuses an existing output folder.
        [$status, $output] = self::run([$jlink, '--add-modules', 'java.base', '--strip-debug', '--no-header-files',
            '--no-man-pages', '--output', $temporary]);
        $version = self::runtimeVersion($temporary);
        if ($status !== 0 || $version === null || !is_file("$temporary/" . self::JVM_LIBRARY)) {
            self::removeTree($temporary);
            throw new DemoError("jlink failed ($status): " . trim($output));
        }
        self::removeTree($target);
        if (!rename($temporary, $target)) {
            self::removeTree($temporary);
            throw new DemoError("cannot move the runtime to $target");
        }
        $made = true;
        return $version;
    }

    // The Java major version from a runtime's "release" file ("17.0.15" gives 17, "1.8.0_402" gives 8).
    public static function runtimeVersion(string $runtime): ?int
    {
        $release = @file_get_contents("$runtime/release");
        if ($release === false || preg_match('/^JAVA_VERSION="(\d+)(?:\.(\d+))?/m', $release, $match) !== 1) {
            return null;
        }
        $major = (int)$match[1];
        return $major === 1 && isset($match[2]) ? (int)$match[2] : $major;
    }

    // jlink of $JAVA_HOME when that is a JDK, else the one on PATH.
    public static function findJlink(): string
    {
        $home = getenv('JAVA_HOME');
        if (is_string($home) && $home !== '' && is_executable("$home/bin/jlink")) {
            return "$home/bin/jlink";
        }
        foreach (explode(':', (string)getenv('PATH')) as $dir) {
            if ($dir !== '' && is_executable("$dir/jlink")) {
                return "$dir/jlink";
            }
        }
        throw new DemoError('jlink not found: install a JDK 17 (openjdk-17-jdk-headless) or set JAVA_HOME');
    }

    /** Creates the demo account unless it exists; returns whether it was created. */
    public static function ensureAccount(Config $config, string $password): bool
    {
        $storage = Storage::open($config);
        if ($storage->findAccount(self::ACCOUNT) !== null) {
            return false;
        }
        // Created directly, so the demo's short password passes; registration would ask for six characters.
        return $storage->createAccount(self::ACCOUNT, $password, time()) !== null;
    }

    public static function writeJson(string $path, array $document): void
    {
        $text = json_encode($document, JSON_PRETTY_PRINT | JSON_UNESCAPED_UNICODE | JSON_UNESCAPED_SLASHES | JSON_THROW_ON_ERROR);
        self::writeFile($path, $text . "\n");
    }

    // Assets of one index: assets/indexes/<index>.json and the objects named by their SHA-1.
    private static function assets(string $index, array $objects): array
    {
        $files = [];
        $entries = [];
        foreach ($objects as $name => $contents) {
            $hash = sha1($contents);
            $entries[$name] = ['hash' => $hash, 'size' => strlen($contents)];
            $files['assets/objects/' . substr($hash, 0, 2) . "/$hash"] = $contents;
        }
        $files["assets/indexes/$index.json"] = json_encode(['objects' => $entries],
                JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES) . "\n";
        return $files;
    }

    // Stand-in contents of a mod: its name repeated to the given size.
    private static function filler(string $name, int $size): string
    {
        $line = "Quarnel demo mod: $name\n";
        return substr(str_repeat($line, intdiv($size, strlen($line)) + 1), 0, $size);
    }

    // Written through a temporary file, so a reader never sees half a file.
    private static function writeFile(string $path, string $contents): void
    {
        if (!is_dir(dirname($path)) && !@mkdir(dirname($path), 0755, true) && !is_dir(dirname($path))) {
            throw new DemoError('cannot create ' . dirname($path));
        }
        $temporary = $path . '.' . bin2hex(random_bytes(4)) . '.tmp';
        if (@file_put_contents($temporary, $contents) !== strlen($contents) || !@chmod($temporary, 0644)
            || !@rename($temporary, $path)) {
            @unlink($temporary);
            throw new DemoError("cannot write $path");
        }
    }

    private static function removeTree(string $path): void
    {
        if (is_dir($path) && !is_link($path)) {
            foreach (scandir($path) as $entry) {
                if ($entry !== '.' && $entry !== '..') {
                    self::removeTree("$path/$entry");
                }
            }
            rmdir($path);
        } elseif (file_exists($path) || is_link($path)) {
            unlink($path);
        }
    }

    // Runs a program (argument vector, no shell): [exit status, standard output and error].
    private static function run(array $command): array
    {
        $process = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'], 2 => ['redirect', 1]], $pipes);
        if (!is_resource($process)) {
            return [-1, 'cannot start ' . $command[0]];
        }
        $output = stream_get_contents($pipes[1]);
        fclose($pipes[1]);
        return [proc_close($process), (string)$output];
    }
}
