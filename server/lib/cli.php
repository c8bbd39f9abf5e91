<?php
// The administrator's commands behind bin/serve, bin/user, bin/make-lists and bin/publish-launcher.
// Exit status: 0 success, 1 failure, 2 usage error.
declare(strict_types=1);

require_once __DIR__ . '/bootstrap.php';

use Quarnel\Catalogue;
use Quarnel\Config;
use Quarnel\ConfigError;
use Quarnel\FileLists;
use Quarnel\LauncherBuilds;
use Quarnel\LauncherPublication;
use Quarnel\PublishRefused;
use Quarnel\Storage;
use Quarnel\Text;

function quarnel_fail(string $message, int $status = 1): never
{
    fwrite(STDERR, $message . "\n");
    exit($status);
}

// The password for "user add": QUARNEL_PASSWORD, else asked on the terminal without echo.
function quarnel_read_password(): string
{
    $password = getenv('QUARNEL_PASSWORD');
    if ($password !== false) {
        return $password;
    }
    if (!stream_isatty(STDIN)) {
        quarnel_fail('set QUARNEL_PASSWORD or run on a terminal', 2);
    }
    fwrite(STDERR, 'Password: ');
    shell_exec('stty -echo');
    $line = fgets(STDIN);
    shell_exec('stty echo');
    fwrite(STDERR, "\n");
    return rtrim((string)$line, "\r\n");
}

// publish-launcher's arguments: [file, version, platform or null, force], or null when they do not fit.
function quarnel_publish_arguments(array $arguments): ?array
{
    $file = $version = $platform = null;
    $force = false;
    while ($arguments !== []) {
        $argument = array_shift($arguments);
        if ($argument === '--force') {
            $force = true;
        } elseif ($argument === '--version' || $argument === '--platform') {
            $value = array_shift($arguments);
            if ($value === null) {
                return null;
            }
            $argument === '--version' ? $version = $value : $platform = $value;
        } elseif ($file === null && ($argument === '' || $argument[0] !== '-')) {
            $file = $argument;
        } else {
            return null;
        }
    }
    return $file === null || $version === null ? null : [$file, $version, $platform, $force];
}

$arguments = array_slice($argv, 1);
$command = array_shift($arguments) ?? '';
if ($command === 'publish-launcher') {
    $usage = 'usage: publish-launcher FILE --version N [--platform windows|linux] [--force]';
    $parsed = quarnel_publish_arguments($arguments);
    if ($parsed === null) {
        quarnel_fail($usage, 2);
    }
    [$file, $versionText, $platform, $force] = $parsed;
    $version = LauncherPublication::parseVersion($versionText);
    if ($version === null) {
        quarnel_fail("publish-launcher: the version must be a whole number from 1 to " . LauncherPublication::MAX_VERSION . ", not \"$versionText\"", 2);
    }
    if ($platform !== null && !in_array($platform, LauncherBuilds::PLATFORMS, true)) {
        quarnel_fail("publish-launcher: the platform is windows or linux, not \"$platform\"", 2);
    }
    // A build is published into an existing state only: a mistyped QUARNEL_SERVER_STATE creates nothing.
    $stateDir = Config::stateDirFromEnvironment();
    if (!is_file("$stateDir/config.json")) {
        quarnel_fail("publish-launcher: no back end state in $stateDir (set QUARNEL_SERVER_STATE to the state folder)");
    }
}
try {
    $config = Config::load();
} catch (ConfigError $error) {
    quarnel_fail($error->getMessage());
}

switch ($command) {
    case 'check-state':
        if ($config->serverKey() === null) {
            quarnel_fail('no server key: set QUARNEL_SERVER_KEY or "server_key" in ' . $config->stateDir . '/config.json');
        }
        if ($config->usesDemoKey()) {
            fwrite(STDERR, "warning: the demo server key is in use; set QUARNEL_SERVER_KEY for anything but the demo\n");
        }
        Catalogue::load($config->catalogueFile(), $problem);
        if ($problem !== null) {
            fwrite(STDERR, "warning: the catalogue is not served: $problem\n");
        }
        exit(0);

    case 'user':
        $action = array_shift($arguments) ?? '';
        if ($action === 'list' && $arguments === []) {
            foreach (Storage::open($config)->listAccounts() as $account) {
                echo $account->login, "\t", $account->uuid, "\n";
            }
            exit(0);
        }
        if ($action === 'check' && $arguments === []) {
            // Accounts of older releases whose logins today's rule refuses: they keep working; the
            // administrator may want to rename them.
            $refused = 0;
            foreach (Storage::open($config)->listAccounts() as $account) {
                $problem = Text::loginProblem($account->login);
                if ($problem !== null) {
                    echo $account->login, "\t", $account->uuid, "\t", $problem, "\n";
                    $refused++;
                }
            }
            exit($refused === 0 ? 0 : 1);
        }
        if ($action === 'add' && count($arguments) === 1) {
            $login = Text::toUtf8($arguments[0]);
            $password = Text::toUtf8(quarnel_read_password());
            $problem = Text::loginProblem($login) ?? Text::passwordProblem($password);
            if ($problem !== null) {
                quarnel_fail($problem);
            }
            $account = Storage::open($config)->createAccount($login, $password, time());
            if ($account === null) {
                quarnel_fail("the login \"$login\" is taken");
            }
            echo $account->login, "\t", $account->uuid, "\n";
            exit(0);
        }
        quarnel_fail("usage: user add LOGIN (password in QUARNEL_PASSWORD)\n       user list\n       user check", 2);

    case 'make-lists':
        if ($arguments !== []) {
            quarnel_fail('usage: make-lists', 2);
        }
        $key = $config->serverKey();
        if ($key === null) {
            quarnel_fail('no server key: set QUARNEL_SERVER_KEY or "server_key" in ' . $config->stateDir . '/config.json');
        }
        $catalogue = Catalogue::load($config->catalogueFile(), $problem);
        if ($catalogue === null) {
            quarnel_fail("the catalogue is not usable: $problem");
        }
        $report = [];
        $allWritten = FileLists::writeAll($catalogue, $config->dataDir(), $key, $report);
        foreach ($report as $line) {
            echo $line, "\n";
        }
        exit($allWritten ? 0 : 1);

    case 'publish-launcher':
        try {
            echo LauncherPublication::publish($config, $file, $version, $platform, $force), "\n";
        } catch (PublishRefused $refusal) {
            quarnel_fail('publish-launcher: ' . $refusal->getMessage());
        }
        exit(0);

    default:
        quarnel_fail('usage: cli.php check-state | user add LOGIN | user list | user check | make-lists'
            . ' | publish-launcher FILE --version N [--platform windows|linux] [--force]', 2);
}
