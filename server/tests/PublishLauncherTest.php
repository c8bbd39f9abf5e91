<?php
// bin/publish-launcher: a build copied into the public tree and named in the logins of its platform.
declare(strict_types=1);

use Quarnel\Envelope;

function publish(string $state, array $arguments): array
{
    return run_bin($state, array_merge(['publish-launcher'], $arguments));
}

// What a publication may change: config.json and the files below www/launcher with their contents.
function publication_snapshot(string $state): array
{
    $files = [];
    if (is_dir("$state/www/launcher")) {
        foreach (new RecursiveIteratorIterator(new RecursiveDirectoryIterator("$state/www/launcher", FilesystemIterator::SKIP_DOTS)) as $file) {
            $files[substr($file->getPathname(), strlen($state))] = md5_file($file->getPathname());
        }
    }
    ksort($files);
    return ['config.json' => file_get_contents("$state/config.json"), 'files' => $files, 'state' => scandir($state)];
}

return [
    'a published build is served at its link and named in the next login of its platform' => function () {
        $state = make_state();
        $server = new Served($state);
        // Members the command has no business with, in forms a careless rewrite would change.
        edit_config($state, ['public_address' => "$server->base/", 'extra' => (object)['empty' => new stdClass(), 'list' => [], 'ratio' => 1.0]]);
        chmod("$state/config.json", 0600);
        $untouched = json_decode(file_get_contents("$state/config.json"), true);
        same([200, '{"status":"success"}'], $server->request('POST', '/reg.php',
            Envelope::seal('{"action":"auth","login":"Alex","password":"' . hex_password('password1') . '"}', HTTP_KEY)));
        $launcherInfo = function (string $userAgent) use ($server): ?array {
            $headers = $userAgent === '' ? [] : ["User-Agent: $userAgent"];
            $token = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'Alex', 'password' => hex_password('password1')])['token'];
            return $server->sealed('auth.php', ['action' => 'auth', 'login' => 'Alex', 'password' => hex_password('password1'),
                'token' => $token], $headers)['launcher_info'] ?? null;
        };
        $linuxAgent = 'QuarnelLauncher/8 (1.4.0; linux)';
        $windowsAgent = 'QuarnelLauncher/8 (1.4.0; windows)';
        $dir = temp_dir();
        $linux9 = make_elf('linux build 9');
        [$status, $output, $errors] = publish($state, [write_file("$dir/quarnel", $linux9), '--version', '9', '--platform', 'linux']);
        same(0, $status, $errors);
        $link9 = "$server->base/launcher/linux/quarnel-9";
        same("published: platform linux, version 9, link $link9, md5 " . md5($linux9) . "\n", $output);
        same([200, $linux9], $server->request('GET', '/launcher/linux/quarnel-9'));
        same(['version' => 9, 'hash64' => md5($linux9), 'link64' => $link9], $launcherInfo($linuxAgent));
        same(['version' => 8, 'hash64' => '', 'link64' => ''], $launcherInfo('QuarnelLauncher/8 (1.4.0)'), 'launchers that name no platform');

        // A Windows build (the platform read from the file) is also the record of launchers that name none.
        $windows = make_pe('windows build 12', characteristics: 0x0122);
        [$status, $output] = publish($state, [write_file("$dir/Quarnel Launcher.exe", $windows), '--version', '12']);
        same(0, $status);
        $windowsRecord = ['version' => 12, 'hash64' => md5($windows), 'link64' => "$server->base/launcher/windows/Quarnel_Launcher-12.exe"];
        same("published: platform windows, version 12, link {$windowsRecord['link64']}, md5 " . md5($windows) . "\n", $output);
        same([200, $windows], $server->request('GET', '/launcher/windows/Quarnel_Launcher-12.exe'));
        foreach (['', 'QuarnelLauncher/8 (1.4.0)', $windowsAgent] as $userAgent) {
            same($windowsRecord, $launcherInfo($userAgent), $userAgent);
        }

        // A newer build; the earlier link keeps working. Then back to the earlier one.
        $linux10 = make_elf('linux build 10', type: 3);
        same(0, publish($state, [write_file("$dir/quarnel", $linux10), '--version', '10'])[0]);
        same(10, $launcherInfo($linuxAgent)['version']);
        same([200, $linux9], $server->request('GET', '/launcher/linux/quarnel-9'), 'the earlier build');
        [$status, $output] = publish($state, [write_file("$dir/quarnel", $linux9), '--version', '9']);
        same(0, $status);
        check(str_contains($output, 'version 9 (a rollback from version 10),'), $output);
        same(['version' => 9, 'hash64' => md5($linux9), 'link64' => $link9], $launcherInfo($linuxAgent));
        same($windowsRecord, $launcherInfo($windowsAgent), 'the other platform keeps its build');

        $config = json_decode(file_get_contents("$state/config.json"), true);
        unset($untouched['launcher'], $config['launcher']);
        same($untouched, $config, 'the other members');
        foreach (['"empty": {}', '"list": []', '"ratio": 1.0'] as $form) {
            check(str_contains(file_get_contents("$state/config.json"), $form), "$form became " . file_get_contents("$state/config.json"));
        }
        same(0600, fileperms("$state/config.json") & 0777, 'config.json\'s mode');
        same(0644, fileperms("$state/www/launcher/linux/quarnel-10") & 0777, 'a build\'s mode');
        same(['.', '..', 'quarnel-10', 'quarnel-9'], scandir("$state/www/launcher/linux"), 'no temporary file left');
        same(false, (bool)glob("$state/*.tmp"), 'no temporary file left');
    },

    'anything but an x86-64 program of the right platform under a new version is refused and changes nothing' => function () {
        $state = make_state(['public_address' => 'https://games.example.test/api/launcher/v1']);
        $dir = temp_dir();
        same(0, publish($state, [write_file("$dir/quarnel", make_elf()), '--version', '5'])[0]);
        mkdir("$dir/folder");
        $before = publication_snapshot($state);
        foreach ([
            [[write_file("$dir/notes.txt", "just text\n"), '--version', '6'], 1, 'is neither a Windows program (PE) nor a Linux one (ELF)'],
            [[write_file("$dir/empty", ''), '--version', '6'], 1, 'is neither'],
            [[write_file("$dir/arm", make_elf(machine: 183)), '--version', '6'], 1, 'another processor (machine 183, AArch64)'],
            [[write_file("$dir/x86", make_elf(class: 1)), '--version', '6'], 1, '32-bit'],
            [[write_file("$dir/object.o", make_elf(type: 1)), '--version', '6'], 1, 'relocatable object'],
            [[write_file("$dir/short", substr(make_elf(), 0, 40)), '--version', '6'], 1, 'shorter than an ELF header'],
            [[write_file("$dir/library.dll", make_pe(characteristics: 0x2022)), '--version', '6'], 1, 'a Windows DLL'],
            [[write_file("$dir/old.exe", make_pe(machine: 0x014C)), '--version', '6'], 1, 'machine 0x014C, i386'],
            [[write_file("$dir/object.obj", make_pe(characteristics: 0)), '--version', '6'], 1, 'not marked as an executable image'],
            [[write_file("$dir/dos.exe", str_pad('MZ', 0x3C, "\0") . pack('V', 0x1000) . 'DOS program'), '--version', '6'], 1, 'no PE header'],
            [[write_file("$dir/win.exe", make_pe()), '--version', '6', '--platform', 'linux'], 1, 'is a windows program, not a linux one'],
            [["$dir/quarnel", '--version', '6', '--platform', 'windows'], 1, 'is a linux program, not a windows one'],
            [["$dir/missing", '--version', '6'], 1, 'does not exist'],
            [["$dir/folder", '--version', '6'], 1, 'not a regular file'],
            [[write_file("$dir/quarnel", make_elf('another file')), '--version', '5'], 1,
                'version 5 of the linux launcher is published already, with another file'],
            [["$dir/quarnel", '--version', '0'], 2, 'a whole number from 1 to 2147483647, not "0"'],
            [["$dir/quarnel", '--version', '2147483648'], 2, 'whole number'],
            [["$dir/quarnel", '--version', '-6'], 2, 'whole number'],
            [["$dir/quarnel", '--version', '6.0'], 2, 'whole number'],
            [["$dir/quarnel", '--version', ''], 2, 'whole number'],
            [["$dir/quarnel", '--version', '6', '--platform', 'macos'], 2, 'windows or linux, not "macos"'],
            [["$dir/quarnel"], 2, 'usage: publish-launcher FILE --version N'],
            [["$dir/quarnel", '--version'], 2, 'usage'],
            [["$dir/quarnel", '--version', '6', '--yes'], 2, 'usage'],
            [["$dir/quarnel", "$dir/notes.txt", '--version', '6'], 2, 'usage'],
        ] as [$arguments, $expectedStatus, $message]) {
            [$status, $output, $errors] = publish($state, $arguments);
            $case = implode(' ', array_map(fn($argument) => str_replace($dir, '', $argument), $arguments));
            same([$expectedStatus, ''], [$status, $output], $case);
            check(str_contains($errors, $message), "$case: $errors");
            same($before, publication_snapshot($state), $case);
        }
        // The same file under its version again is no conflict; another one is, until forced.
        same(0, publish($state, [write_file("$dir/quarnel", make_elf()), '--version', '5'])[0]);
        same($before, publication_snapshot($state), 'the same file again');
        same(0, publish($state, [write_file("$dir/quarnel", make_elf('another file')), '--version', '5', '--force'])[0]);
        same(md5(make_elf('another file')), json_decode(file_get_contents("$state/config.json"), true)['launcher']['builds']['linux']['hash64']);
        same(make_elf('another file'), file_get_contents("$state/www/launcher/linux/quarnel-5"));

        // Without a public address there is no link to give; a missing state folder is not created.
        $bare = make_state();
        $before = publication_snapshot($bare);
        [$status, , $errors] = publish($bare, ["$dir/quarnel", '--version', '6']);
        same(1, $status);
        check(str_contains($errors, "no public_address in $bare/config.json") && str_contains($errors, '"public_address": "https://'), $errors);
        same($before, publication_snapshot($bare));
        edit_config($bare, ['public_address' => 'games.example.test/api/launcher/v1']);
        [$status, , $errors] = publish($bare, ["$dir/quarnel", '--version', '6']);
        same(1, $status);
        check(str_contains($errors, 'is not an http:// or https:// address'), $errors);
        [$status, , $errors] = publish("$dir/no-state", ["$dir/quarnel", '--version', '6']);
        same(1, $status);
        check(str_contains($errors, 'no back end state in'), $errors);
        check(!file_exists("$dir/no-state"), 'a state folder was created');
    },

    'an older build\'s file under the same name is not replaced by another file without --force' => function () {
        $state = make_state(['public_address' => 'https://games.example.test/api/launcher/v1']);
        $dir = temp_dir();
        foreach (['3', '4'] as $version) {
            same(0, publish($state, [write_file("$dir/quarnel", make_elf("build $version")), '--version', $version])[0]);
        }
        $before = publication_snapshot($state);
        [$status, , $errors] = publish($state, [write_file("$dir/quarnel", make_elf('rebuilt 3')), '--version', '3']);
        same(1, $status);
        check(str_contains($errors, 'www/launcher/linux/quarnel-3 holds another file of version 3'), $errors);
        same($before, publication_snapshot($state));
        same(make_elf('build 3'), file_get_contents("$state/www/launcher/linux/quarnel-3"));
    },
];
