<?php
// bin/deploy as server/README.md gives it: nginx, PHP-FPM and the suite's database on loopback, the three
// scripts through FastCGI, everything else static; then down again.
declare(strict_types=1);

use Quarnel\Envelope;

return [
    'deploy --help names every command and every variable the script reads' => function () {
        $script = dirname(__DIR__) . '/bin/deploy';
        [$status, $help, $errors] = run_program([$script, '--help'], '', ['PATH' => getenv('PATH')]);
        same([0, ''], [$status, $errors]);
        $source = file_get_contents($script);
        // The commands are the labels of the script's last case statement; the variables those it reads with a default.
        preg_match_all('/^    ([a-z|-]+)\)/m', substr($source, strrpos($source, 'case "${1:-}" in')), $labels);
        preg_match_all('/\$\{([A-Z_]+):-/', $source, $variables);
        $commands = array_merge(...array_map(fn($label) => explode('|', $label), $labels[1]));
        check(count($commands) >= 6, 'commands found: ' . implode(' ', $commands));
        foreach (array_merge($commands, ['user add', 'user list', 'user check', 'QUARNEL_PASSWORD'], $variables[1]) as $word) {
            check(preg_match('/(^|[\s,])' . preg_quote($word, '/') . '\b/m', $help) === 1, "the help does not name $word");
        }
        foreach ([[], ['bogus'], ['--help', 'extra'], ['down', 'now']] as $arguments) {
            [$status, $output, $errors] = run_program(array_merge([$script], $arguments), '', ['PATH' => getenv('PATH')]);
            same([2, '', $help], [$status, $output, $errors], 'usage error: ' . implode(' ', $arguments));
        }
    },

    'bin/deploy starts nginx, PHP-FPM and the database, serves a login and a skin, and stops them' => function () {
        foreach (['nginx', 'php-fpm8.2'] as $program) {
            if (trim((string)shell_exec('command -v ' . escapeshellarg($program))) === '') {
                fail("$program is not installed (scripts/install-deps.sh installs it)");
            }
        }
        $parent = temp_dir();
        // The pool's and nginx's user (www-data, when the tests run as root) pass through to the folder.
        chmod($parent, 0755);
        $dir = "$parent/deploy";
        $probe = stream_socket_server('tcp://127.0.0.1:0');
        $port = (int)substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
        fclose($probe);
        $environment = ['PATH' => getenv('PATH'), 'QUARNEL_DEPLOY_DIR' => $dir, 'QUARNEL_SERVER_KEY' => HTTP_KEY,
            'QUARNEL_BUILD_DIR' => "$parent/no-build"];
        $deploy = fn(array $arguments) => run_program(array_merge([dirname(__DIR__) . '/bin/deploy'], $arguments), '', $environment);
        // The process list of the machine is watched while secrets are about: nobody may find one among the
        // arguments of a process (the first "up" sets up the database's password).
        $arguments = [];
        $watched = function (array $command, array $more = []) use ($environment, &$arguments): array {
            $result = run_program_watching_arguments(array_merge([dirname(__DIR__) . '/bin/deploy'], $command), $more + $environment);
            $arguments = array_merge($arguments, $result[3]);
            return $result;
        };
        [$status, $output, $errors] = $watched(['up', '--database', test_database(), '--port', (string)$port, '--workers', '2']);
        try {
            same(0, $status, $output . $errors);
            $userPassword = 'deployed-' . bin2hex(random_bytes(6));
            [$status, $output, $errors] = $watched(['user', 'add', 'Alex'], ['QUARNEL_PASSWORD' => $userPassword]);
            same([0, 1], [$status, preg_match('/\AAlex\t[0-9a-f]{32}\n\z/', $output)], $output . $errors);
            check(array_filter($arguments, fn($line) => str_contains($line, "$dir/app/server/lib/cli.php user add Alex")) !== [],
                'the watch saw the command that adds the account');
            $secrets = [HTTP_KEY, $userPassword];
            if (test_database() === 'pgsql') {
                $secrets[] = trim(file_get_contents("$dir/pg/app-password"));
            }
            foreach ($secrets as $secret) {
                same([], array_values(array_filter($arguments, fn($line) => str_contains($line, $secret))), 'arguments with a secret');
            }
            $base = "http://127.0.0.1:$port/api/launcher/v1";
            $post = function (string $script, string $body, string $type = 'application/x-www-form-urlencoded') use ($base): array {
                $curl = curl_init("$base/$script");
                curl_setopt_array($curl, [CURLOPT_POST => true, CURLOPT_POSTFIELDS => $body, CURLOPT_RETURNTRANSFER => true,
                    CURLOPT_TIMEOUT => 20, CURLOPT_HTTPHEADER => ["Content-Type: $type", 'Expect:']]);
                $reply = curl_exec($curl);
                return [curl_getinfo($curl, CURLINFO_RESPONSE_CODE), (string)$reply];
            };
            $sealed = fn(array $request) => json_decode((string)Envelope::open($post('auth.php',
                Envelope::seal(json_encode($request), HTTP_KEY))[1], HTTP_KEY), true);
            same([200, '{"status":"success"}'], $post('reg.php', Envelope::seal('{"action":"auth","login":"Steve","password":"'
                . hex_password('password1') . '"}', HTTP_KEY)));
            $token = $sealed(['action' => 'preauth', 'login' => 'steve', 'password' => hex_password('password1')])['token'] ?? null;
            $login = $sealed(['action' => 'auth', 'login' => 'steve', 'password' => hex_password('password1'), 'token' => $token]);
            same('Steve', $login['user_info']['login'] ?? null, json_encode($login));
            same('clients/classic', $login['servers_info']['servers'][0]['client_folder']);
            same('success', $sealed(['action' => 'preauth', 'login' => 'demo', 'password' => hex_password('demo')])['status'], 'the demo account');
            $boundary = 'QuarnelDeployTest';
            $part = fn(string $name, string $value) => "--$boundary\r\nContent-Disposition: form-data; name=\"$name\"\r\n\r\n$value\r\n";
            $png = make_pattern_png(64, 32);
            $body = $part('login', Envelope::bytesToHex(Envelope::seal('Steve', HTTP_KEY)))
                . $part('password', Envelope::bytesToHex(Envelope::seal('password1', HTTP_KEY)))
                . $part('action', 'setup') . $part('image_type', 'skin')
                . "--$boundary\r\nContent-Disposition: form-data; name=\"image\"; filename=\"s.png\"\r\nContent-Type: image/png\r\n\r\n$png\r\n--$boundary--\r\n";
            [$status, $reply] = $post('skinsUtils.php', $body, "multipart/form-data; boundary=$boundary");
            same([200, '{"status":"success"}'], [$status, Envelope::open($reply, HTTP_KEY)]);
            $skin = $sealed(['action' => 'auth', 'login' => 'Steve', 'password' => hex_password('password1'),
                'token' => $sealed(['action' => 'preauth', 'login' => 'Steve', 'password' => hex_password('password1')])['token']])['user_info']['skin'];
            same("$base/skins/{$login['user_info']['uuid']}.png", $skin);
            $get = function (string $address): array {
                $curl = curl_init($address);
                $sniffing = 'sniffing allowed';
                curl_setopt_array($curl, [CURLOPT_RETURNTRANSFER => true, CURLOPT_TIMEOUT => 20, CURLOPT_PATH_AS_IS => true,
                    CURLOPT_HEADERFUNCTION => function ($curl, string $line) use (&$sniffing): int {
                        if (preg_match('/\Ax-content-type-options:\s*(\S+)/i', $line, $match) === 1) {
                            $sniffing = $match[1];
                        }
                        return strlen($line);
                    }]);
                $body = (string)curl_exec($curl);
                return [curl_getinfo($curl, CURLINFO_RESPONSE_CODE), curl_getinfo($curl, CURLINFO_CONTENT_TYPE), $body, $sniffing];
            };
            [$status, $type, $served, $sniffing] = $get($skin);
            same([200, 'image/png', png_pixels($png), 'nosniff'], [$status, $type, png_pixels($served), $sniffing], 'the skin, served by nginx');
            same(200, $get("$base/data/clients/classic.json")[0], 'a list');
            write_file("$dir/state/www/.htpasswd", 'admin:secret');
            chmod(dirname(write_file("$dir/state/www/data/.git/config", '[remote]')), 0755);
            foreach (['/config.json', '/data/../config.json', '/../../lib/Config.php', '/x.php', '/.htpasswd', '/data/.git/config',
                         '/data/%2Egit/config'] as $path) {
                same(404, $get($base . $path)[0], $path);
            }
            same(405, $get("$base/auth.php")[0], 'a script, run by PHP-FPM');

            // The logs: the pool's user's, for it and its group only, written and rotated. A script's error
            // reaches php-error.log.
            $logs = "$dir/logs";
            $owner = fn(string $path) => posix_getpwuid(fileowner($path))['name'];
            $catalogue = file_get_contents("$dir/state/catalogue.json");
            file_put_contents("$dir/state/catalogue.json", '{"servers": []}');
            same('Не удалось загрузить список серверов! Сообщите администратору.', $sealed(['action' => 'auth', 'login' => 'Steve',
                'password' => hex_password('password1'), 'token' => $sealed(['action' => 'preauth', 'login' => 'Steve',
                'password' => hex_password('password1')])['token']])['reason'] ?? null);
            file_put_contents("$dir/state/catalogue.json", $catalogue);
            check(str_contains((string)@file_get_contents("$logs/php-error.log"), 'the catalogue is not served'), 'php-error.log');
            $logFiles = ['nginx-access.log', 'nginx-error.log', 'php-fpm.log', 'php-error.log'];
            foreach ($logFiles as $log) {
                same([$owner("$dir/state"), 0640], [$owner("$logs/$log"), fileperms("$logs/$log") & 0777], $log);
            }
            check(str_contains($deploy(['status'])[1], 'log rotation running'), 'the rotation is started');
            // nginx writes its access log once a second.
            $logged = function (string $file, string $text): bool {
                for ($waited = 0; !str_contains((string)file_get_contents($file), $text) && $waited < 50; $waited++) {
                    usleep(100000);
                }
                return str_contains((string)file_get_contents($file), $text);
            };
            check($logged("$logs/nginx-access.log", '/reg.php'), 'nginx-access.log');
            same([0, '', ''], $deploy(['rotate-logs']));
            $marker = 'after-rotation-' . bin2hex(random_bytes(4));
            same(404, $get("$base/img/$marker.png")[0]);
            check($logged("$logs/nginx-access.log", $marker), 'nginx writes to the new access log');
            check(str_contains(file_get_contents("$logs/nginx-access.log.1"), '/reg.php'), 'the earlier requests are in nginx-access.log.1');
            check(str_contains(file_get_contents("$logs/php-error.log.1"), 'the catalogue is not served'), 'php-error.log.1');
            foreach ($logFiles as $log) {
                same([$owner("$dir/state"), 0640], [$owner("$logs/$log"), fileperms("$logs/$log") & 0777], "$log after rotation");
            }

            // A launcher build, from a file in a folder only its owner may enter, published as the state's
            // owner and served by nginx at the link the next login gives.
            edit_config("$dir/state", ['public_address' => $base]);
            $private = temp_dir();
            $build = make_pe('deployed build');
            chmod(write_file("$private/Quarnel.exe", $build), 0600);
            [$status, $output, $errors] = $deploy(['publish-launcher', "$private/Quarnel.exe", '--version', '9']);
            same(0, $status, $output . $errors);
            $link = "$base/launcher/windows/Quarnel-9.exe";
            same("published: platform windows, version 9, link $link, md5 " . md5($build) . "\n", $output);
            same([200, $build], [$get($link)[0], $get($link)[2]], 'the build, served by nginx');
            same(['version' => 9, 'hash64' => md5($build), 'link64' => $link], $sealed(['action' => 'auth', 'login' => 'Steve',
                'password' => hex_password('password1'), 'token' => $sealed(['action' => 'preauth', 'login' => 'Steve',
                'password' => hex_password('password1')])['token']])['launcher_info']);
            same(array_fill(0, 2, $owner("$dir/state")), [$owner("$dir/state/config.json"), $owner("$dir/state/www/launcher/windows/Quarnel-9.exe")],
                'the files\' owner');
            same(0640, fileperms("$dir/state/config.json") & 0777);
            [$status, $output, $errors] = $deploy(['publish-launcher', write_file("$private/notes.txt", 'text'), '--version', '10']);
            same([1, ''], [$status, $output]);
            same("publish-launcher: notes.txt is neither a Windows program (PE) nor a Linux one (ELF)\n", $errors);
            same([], glob("$dir/publish.*"), 'the copy for the state\'s owner is removed');
        } finally {
            [$status, $output, $errors] = $deploy(['down']);
        }
        same(0, $status, $output . $errors);
        [$status, $output] = $deploy(['status']);
        same(1, $status, $output);
        check(@stream_socket_client("tcp://127.0.0.1:$port", $code, $message, 1) === false, 'nginx still answers');
    },
];
