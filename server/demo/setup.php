<?php
// bin/demo-setup: fills the state folder with the demo content. Exit status: 0 success, 1 failure,
// 2 usage error.
declare(strict_types=1);

require_once __DIR__ . '/DemoContent.php';

use Quarnel\Catalogue;
use Quarnel\Config;
use Quarnel\ConfigError;
use Quarnel\Demo\DemoContent;
use Quarnel\Demo\DemoError;

function demo_fail(string $message, int $status = 1): never
{
    fwrite(STDERR, "demo-setup: $message\n");
    exit($status);
}

$arguments = array_slice($argv, 1);
if (count($arguments) > 1 || in_array($arguments[0] ?? '', ['-h', '--help'], true)) {
    demo_fail("usage: demo-setup [BUILD_DIR]   (or QUARNEL_BUILD_DIR; default: the repository's build/)", 2);
}
$buildDir = $arguments[0] ?? (getenv('QUARNEL_BUILD_DIR') ?: dirname(__DIR__, 2) . '/build');
$jar = DemoContent::jarInBuild($buildDir);
if (!is_file($jar)) {
    demo_fail("$jar not found: build it with \"cmake --build $buildDir --target quarnel_demo_game\", "
        . 'or name the build folder as the argument or in QUARNEL_BUILD_DIR');
}
$port = (string)(getenv('QUARNEL_DEMO_GAME_PORT') ?: DemoContent::DEFAULT_GAME_PORT);
if (preg_match('/\A\d{1,5}\z/', $port) !== 1 || (int)$port < 1 || (int)$port > 65534) {
    demo_fail('QUARNEL_DEMO_GAME_PORT must be a port number from 1 to 65534', 2);
}
$port = (int)$port;
$password = getenv('QUARNEL_PASSWORD');
$password = $password === false || $password === '' ? DemoContent::DEFAULT_PASSWORD : $password;

try {
    $config = Config::load();
    if ($config->serverKey() === null) {
        demo_fail('no server key: set QUARNEL_SERVER_KEY or "server_key" in ' . $config->stateDir . '/config.json');
    }
    foreach (DemoContent::writeClients($config->dataDir(), $port, $jar) as $line) {
        echo "client $line\n";
    }
    $javaVersion = DemoContent::ensureRuntime($config->dataDir(), $made);
    echo 'runtime ' . DemoContent::JAVA_FOLDER . ": Java $javaVersion, " . ($made ? 'made with jlink' : 'kept') . "\n";
    $catalogue = DemoContent::catalogue($port, $javaVersion);
    $problem = Catalogue::problem($catalogue);
    if ($problem !== null) {
        demo_fail("the demo catalogue is refused: $problem");
    }
    DemoContent::writeJson($config->catalogueFile(), $catalogue);
    echo 'catalogue ' . $config->catalogueFile() . ': ' . count($catalogue['servers']) . " servers\n";
} catch (ConfigError | DemoError | JsonException $error) {
    demo_fail($error->getMessage());
}

// The lists through the administrator's own command, exactly as after any other change of the files.
// Its output is passed on through this process: a child writing to an inherited file would not share
// this process's position in it.
$process = proc_open([dirname(__DIR__) . '/bin/make-lists'], [0 => ['file', '/dev/null', 'r'], 1 => ['pipe', 'w'],
    2 => ['redirect', 1]], $pipes);
if (!is_resource($process)) {
    demo_fail('cannot start make-lists');
}
echo stream_get_contents($pipes[1]);
fclose($pipes[1]);
if (proc_close($process) !== 0) {
    demo_fail('make-lists failed');
}

echo 'account ' . DemoContent::ACCOUNT . ': '
    . (DemoContent::ensureAccount($config, Quarnel\Text::toUtf8($password)) ? 'created' : 'exists, left as it is') . "\n";
foreach ($catalogue['servers'] as $server) {
    echo "status of \"{$server['name']}\": server/bin/status-responder {$server['port']}\n";
}
exit(0);
