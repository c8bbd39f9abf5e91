<?php
// bin/demo-setup into a temporary state, with the demo game's jar of a real build: the lists it seals
// name every file of the clients and of the runtime, the runtime is a real 64-bit JVM that runs the demo
// game, and the demo account logs in and receives the demo catalogue. CTest runs this as demo_setup with
// QUARNEL_BUILD_DIR; without it (server_php) the test is skipped.
declare(strict_types=1);

require_once dirname(__DIR__) . '/demo/DemoContent.php';

use Quarnel\Catalogue;
use Quarnel\Envelope;
use Quarnel\FileLists;
use Quarnel\Demo\DemoContent;

function demo_build_dir(): string
{
    $dir = getenv('QUARNEL_BUILD_DIR');
    if (!is_string($dir) || $dir === '' || !is_file(DemoContent::jarInBuild($dir))) {
        skip('QUARNEL_BUILD_DIR names no build with the demo game (CTest runs this as demo_setup)');
    }
    return $dir;
}

function demo_setup(string $state, array $environment = []): array
{
    $java = getenv('JAVA_HOME');
    return run_bin($state, ['demo-setup'], $environment + ['QUARNEL_SERVER_KEY' => HTTP_KEY]
        + (is_string($java) && $java !== '' ? ['JAVA_HOME' => $java] : []));
}

// Every file below $dataDir/$folder: path as the lists write it => [size, md5].
function files_on_disk(string $dataDir, string $folder): array
{
    $files = [];
    $iterator = new RecursiveIteratorIterator(new RecursiveDirectoryIterator("$dataDir/$folder", FilesystemIterator::SKIP_DOTS));
    foreach ($iterator as $file) {
        $files[$folder . '/' . substr($file->getPathname(), strlen("$dataDir/$folder") + 1)] = [$file->getSize(), md5_file($file->getPathname())];
    }
    ksort($files);
    return $files;
}

// The opened list of a folder in the same form, or null when it does not open.
function files_in_list(string $dataDir, string $folder): ?array
{
    $text = Envelope::open((string)@file_get_contents("$dataDir/$folder.json"), HTTP_KEY);
    $files = $text === null ? null : (json_decode($text, true)['files'] ?? null);
    if (!is_array($files)) {
        return null;
    }
    $listed = [];
    foreach ($files as $file) {
        $listed[$file['path']] = [$file['size'], $file['hash']];
    }
    ksort($listed);
    return $listed;
}

// Runs the demo game with the published runtime from a client folder: [exit status, output].
function run_demo_game(string $dataDir, string $client, array $arguments, string $input): array
{
    $java = "$dataDir/" . DemoContent::JAVA_FOLDER . '/bin/java';
    $process = proc_open(array_merge([$java, '-Djava.library.path=natives', '-cp', 'bin/' . DemoContent::GAME_JAR,
        DemoContent::MAIN_CLASS], $arguments), [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['redirect', 1]],
        $pipes, "$dataDir/$client", ['PATH' => getenv('PATH')]);
    check(is_resource($process), "cannot start $java");
    fwrite($pipes[0], $input);
    fclose($pipes[0]);
    $output = stream_get_contents($pipes[1]);
    fclose($pipes[1]);
    return [proc_close($process), $output];
}

// [class, type, machine] of an ELF file's header, or null when it is no ELF file.
function elf_header(string $path): ?array
{
    $header = (string)@file_get_contents($path, false, null, 0, 20);
    if (strlen($header) < 20 || !str_starts_with($header, "\x7FELF") || $header[5] !== "\x01") {
        return null;
    }
    return [ord($header[4]), unpack('v', $header, 16)[1], unpack('v', $header, 18)[1]];
}

return [
    'demo-setup publishes two clients and a runtime under sealed lists, and a second run changes nothing' => function () {
        $build = demo_build_dir();
        $state = make_state();
        $data = "$state/www/data";
        [$status, $output, $errors] = demo_setup($state, ['QUARNEL_BUILD_DIR' => $build, 'QUARNEL_DEMO_GAME_PORT' => '30001']);
        same(0, $status, $output . $errors);
        check(str_contains($output, 'made with jlink'), $output);

        $catalogue = Catalogue::load("$state/catalogue.json", $problem);
        same(null, $problem, 'the back end serves the catalogue');
        same([['Классика', 'PREVIEW_CLASSIC', '30001'], ['Магия', 'PREVIEW_MAGIC', '30002']],
            array_map(fn($server) => [$server['name'], $server['preview'], $server['port']], $catalogue['servers']));
        $java = $catalogue['java_info'];
        same([DemoContent::JAVA_FOLDER, DemoContent::JVM_LIBRARY], [$java['java64_folder'], $java['jvm64_library_path']]);
        same(DemoContent::runtimeVersion("$data/" . DemoContent::JAVA_FOLDER), $java['java_version']);
        // The launch templates use only placeholders the launcher expands.
        $known = ['$username', '$ns_client_dir', '$ns_client_path', '$client_dir', '$client_path', '$client_version',
            '$version', '$access_token', '$uuid', '$ip', '$port', '$java_root', '$java_runtime', '${auth_player_name}',
            '${version_name}', '${game_directory}', '${assets_root}', '${game_assets}', '${assets_index_name}',
            '${auth_access_token}', '${auth_session}', '${auth_uuid}', '${user_type}', '${user_properties}'];
        foreach ($catalogue['servers'] as $server) {
            preg_match_all('/\$\{[a-z_]+\}|\$[a-z_]+/', $server['arguments'] . ' ' . $server['natives_path']
                . ' ' . implode(' ', array_column($server['jars'], 'name')), $used);
            same([], array_values(array_diff($used[0], $known)), $server['name']);
            check(in_array('${auth_access_token}', $used[0], true) || in_array('$access_token', $used[0], true));
        }

        $folders = FileLists::foldersOfCatalogue($catalogue);
        same(['clients/classic', 'clients/magic', DemoContent::JAVA_FOLDER], $folders);
        $lists = [];
        foreach ($folders as $folder) {
            $lists[$folder] = files_in_list($data, $folder);
            check($lists[$folder] !== null, "the list of $folder does not open under the key");
            same(files_on_disk($data, $folder), $lists[$folder], "the list of $folder");
        }
        $jar = file_get_contents(DemoContent::jarInBuild($build));
        foreach (['clients/classic', 'clients/magic'] as $client) {
            same([strlen($jar), md5($jar)], $lists[$client]["$client/bin/" . DemoContent::GAME_JAR]);
            check(isset($lists[$client]["$client/natives/README.txt"]), "natives of $client");
            check(count(preg_grep('#/assets/indexes/[^/]+\.json$#', array_keys($lists[$client]))) === 1, "asset index of $client");
        }
        // The add-on's file is listed, so that it is downloaded while the add-on is on.
        foreach ($catalogue['servers'][1]['addons'][0]['files'] as $file) {
            check(isset($lists['clients/magic']['clients/magic/' . $file['name']]), $file['name']);
        }
        $machines = ['x86_64' => 62, 'aarch64' => 183];
        same([2, 3, $machines[php_uname('m')] ?? -1], elf_header("$data/" . DemoContent::JAVA_FOLDER . '/' . DemoContent::JVM_LIBRARY),
            'libjvm.so: 64-bit class, shared object, this machine');

        // The runtime runs the game, which reports its arguments (the token only as its digest), its
        // library path and working folder, and waits for "quit".
        [$status, $output] = run_demo_game($data, 'clients/classic', ['--username', 'demo', '--accessToken', 'secret',
            '--gameDir', 'a b', '--wait', '30'], "noise\nquit\n");
        same(0, $status, $output);
        foreach (['arg[1]=demo', 'arg[3]=sha256:' . hash('sha256', 'secret'), 'arg[5]=a b', 'property java.library.path=natives',
                     'property user.dir=' . realpath("$data/clients/classic"), 'DemoGame: waiting', 'DemoGame: quit received',
                     'DemoGame: finished'] as $line) {
            check(in_array($line, explode("\n", $output), true), "\"$line\" missing from:\n$output");
        }
        check(!str_contains($output, 'secret'), 'the token in clear');
        same(3, run_demo_game($data, 'clients/magic', ['--exit-code', '3'], '')[0], 'System.exit');

        // The demo account logs in and gets the demo catalogue.
        $server = new Served($state);
        $first = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'demo', 'password' => hex_password('demo')]);
        same('success', $first['status'] ?? null);
        $reply = $server->sealed('auth.php', ['action' => 'auth', 'login' => 'demo', 'password' => hex_password('demo'),
            'token' => $first['token']]);
        same(['Классика', 'Магия'], array_column($reply['servers_info']['servers'] ?? [], 'name'));
        $server->stop();

        // Again, over a client folder the administrator touched: the stray file goes, the rest stays.
        write_file("$data/clients/classic/mods/stray.jar", 'stray');
        [$status, $output, $errors] = demo_setup($state, ['QUARNEL_BUILD_DIR' => $build, 'QUARNEL_DEMO_GAME_PORT' => '30001',
            'QUARNEL_PASSWORD' => 'another1']);
        same(0, $status, $output . $errors);
        check(str_contains($output, 'kept') && str_contains($output, 'left as it is'), $output);
        foreach ($folders as $folder) {
            same($lists[$folder], files_in_list($data, $folder), "the list of $folder after the second run");
        }
        same(1, count(array_filter(explode("\n", trim(run_bin($state, ['user', 'list'])[1])))), 'one account');
    },

    'demo-setup refuses to run without the game or with a bad port, and changes nothing' => function () {
        $state = make_state();
        $catalogue = file_get_contents("$state/catalogue.json");
        [$status, , $errors] = demo_setup($state, ['QUARNEL_BUILD_DIR' => temp_dir()]);
        same(1, $status);
        check(str_contains($errors, 'quarnel_demo_game'), $errors);
        $build = temp_dir();
        write_file(DemoContent::jarInBuild($build), 'jar');
        same(2, demo_setup($state, ['QUARNEL_BUILD_DIR' => $build, 'QUARNEL_DEMO_GAME_PORT' => '70000'])[0]);
        same(2, run_bin($state, ['demo-setup', 'one', 'two'])[0]);
        same($catalogue, file_get_contents("$state/catalogue.json"));
        check(!is_dir("$state/www/data/clients/magic"));
    },
];
