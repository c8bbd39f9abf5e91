<?php
// The back end through bin/serve on a loopback port, as the launcher and the end-to-end tests reach it.
declare(strict_types=1);

use Quarnel\Envelope;

return [
    'registration and both authorization phases over HTTP' => function () {
        $server = new Served(make_state());
        [$status, $body] = $server->request('POST', '/reg.php',
            Envelope::seal('{"action":"auth","login":"Ива\"н","password":"' . hex_password('пароль12') . '"}', HTTP_KEY));
        same([200, '{"status":"success"}'], [$status, $body]);
        $first = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'ива"н', 'password' => hex_password('пароль12')]);
        same('success', $first['status']);
        $reply = $server->sealed('auth.php', ['action' => 'auth', 'login' => 'ива"н', 'password' => hex_password('пароль12'), 'token' => $first['token']]);
        same('success', $reply['status']);
        same('Ива"н', $reply['user_info']['login']);
        same('clients/classic', $reply['servers_info']['servers'][0]['client_folder'], 'the default catalogue');
        same(8, $reply['launcher_info']['version']);
        [$status, $body] = $server->request('POST', '/auth.php', 'login=x&password=y');
        same([400, "bad request\n"], [$status, $body]);
        same(256, strlen($server->request('POST', '/auth.php', Envelope::seal('{"action":"preauth"}', HTTP_KEY))[1]), 'a sealed refusal of minimum size');
    },

    'a refused pre-authorization is one request in the log' => function () {
        $state = make_state();
        $server = new Served($state);
        $refusal = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'Nobody', 'password' => hex_password('password1')]);
        same(['status' => 'error', 'reason' => 'Неверный логин или пароль!'], $refusal);
        same([['auth.php', 'preauth', '', 'wrong-password']],
            array_map(fn($line) => [$line['script'], $line['action'], $line['login'], $line['outcome']], read_log($state)));
        same('127.0.0.1', read_log($state)[0]['address']);
    },

    'fifty wrong passwords at once for one login let no more than the limit through' => function () {
        $state = make_state();
        $server = new Served($state, ['PHP_CLI_SERVER_WORKERS' => '8']);
        // The first requests, at once, find no tables yet: they are made once, and every request is answered.
        $first = $server->sealedAtOnce('auth.php', array_map(
            fn($i) => ['action' => 'preauth', 'login' => "nobody$i", 'password' => hex_password('password1')], range(1, 8)));
        same(array_fill(0, 8, 'Неверный логин или пароль!'), array_map(fn($reply) => $reply['reason'] ?? 'no reply', $first));
        same(['status' => 'success'], json_decode($server->request('POST', '/reg.php',
            Envelope::seal('{"action":"auth","login":"Alice","password":"' . hex_password('password1') . '"}', HTTP_KEY))[1], true));
        $replies = $server->sealedAtOnce('auth.php', array_map(
            fn($i) => ['action' => 'preauth', 'login' => 'alice', 'password' => hex_password("wrong-$i")], range(1, 50)));
        $reasons = array_count_values(array_map(fn($reply) => $reply['reason'] ?? 'no reply', $replies));
        same(5, $reasons['Неверный логин или пароль!'] ?? 0, json_encode($reasons, JSON_UNESCAPED_UNICODE));
        same(45, $reasons['Слишком много неудачных попыток входа! Попробуйте снова через несколько минут.'] ?? 0);
    },

    'during a flood from refused addresses a new address logs in, and another player at once' => function () {
        $state = make_state();
        // One worker: a request that waited inside it would hold up everybody.
        $server = new Served($state);
        foreach (['Alice', 'Bob'] as $login) {
            same(['status' => 'success'], json_decode($server->request('POST', '/reg.php', Envelope::seal(json_encode(['action' => 'auth',
                'login' => $login, 'password' => hex_password('password1')]), HTTP_KEY))[1], true));
        }
        // Five failures from each of two addresses: both are refused, and Alice's login is under attack.
        foreach (['127.0.0.2', '127.0.0.3'] as $address) {
            $replies = $server->sealedAtOnce('auth.php', array_map(fn($i) => ['action' => 'preauth', 'login' => 'alice',
                'password' => hex_password("wrong-$i")], range(1, 5)), $address);
            same(array_fill(0, 5, 'Неверный логин или пароль!'), array_column($replies, 'reason'));
        }
        // One of them keeps six wrong passwords in flight; meanwhile Alice logs in from an address of her
        // own, and Bob from his. Each login is both phases, once, without retrying.
        $multi = curl_multi_init();
        $flood = fn() => $server->sealedHandle('auth.php', ['action' => 'preauth', 'login' => 'alice', 'password' => hex_password('wrong')], '127.0.0.2');
        for ($i = 0; $i < 6; $i++) {
            curl_multi_add_handle($multi, $flood());
        }
        $players = ['Alice' => ['address' => '127.0.0.4'], 'Bob' => ['address' => '127.0.0.5']];
        $began = microtime(true);
        $floodReasons = [];
        while (microtime(true) - $began < 15 && array_filter($players, fn($player) => !isset($player['outcome'])) !== []) {
            if (microtime(true) - $began > 0.5) {
                foreach ($players as $login => &$player) {
                    if (!isset($player['started'])) {
                        $player['started'] = microtime(true);
                        $player['handle'] = $server->sealedHandle('auth.php', ['action' => 'preauth', 'login' => $login,
                            'password' => hex_password('password1')], $player['address']);
                        curl_multi_add_handle($multi, $player['handle']);
                    }
                }
                unset($player);
            }
            curl_multi_exec($multi, $running);
            curl_multi_select($multi, 0.05);
            while (($done = curl_multi_info_read($multi)) !== false) {
                $curl = $done['handle'];
                $reply = Served::openedReply($curl, $multi);
                curl_multi_remove_handle($multi, $curl);
                $player = null;
                foreach ($players as $login => $candidate) {
                    if (($candidate['handle'] ?? null) === $curl) {
                        $player = $login;
                    }
                }
                if ($player === null) {
                    $floodReasons[$reply['reason'] ?? 'no reply'] = true;
                    curl_multi_add_handle($multi, $flood());
                } elseif (isset($reply['token'])) {
                    $players[$player]['handle'] = $server->sealedHandle('auth.php', ['action' => 'auth', 'login' => $player,
                        'password' => hex_password('password1'), 'token' => $reply['token']], $players[$player]['address']);
                    curl_multi_add_handle($multi, $players[$player]['handle']);
                } else {
                    $players[$player]['outcome'] = $reply['user_info']['login'] ?? ($reply['reason'] ?? 'no reply');
                    $players[$player]['seconds'] = microtime(true) - $players[$player]['started'];
                }
            }
        }
        curl_multi_close($multi);
        same(['Слишком много неудачных попыток входа! Попробуйте снова через несколько минут.'], array_keys($floodReasons), 'the flood');
        same(['Alice', 'Bob'], [$players['Alice']['outcome'] ?? 'no answer', $players['Bob']['outcome'] ?? 'no answer']);
        check($players['Alice']['seconds'] < 3, sprintf('Alice took %.2f s', $players['Alice']['seconds']));
        check($players['Bob']['seconds'] < 1, sprintf('Bob took %.2f s', $players['Bob']['seconds']));
    },

    'requests that a web page made a browser send are refused and counted nowhere' => function () {
        $state = make_state();
        $server = new Served($state);
        $sealedText = fn(array $document) => Envelope::seal(json_encode($document), HTTP_KEY);
        same('{"status":"success"}', $server->request('POST', '/reg.php', $sealedText(['action' => 'auth', 'login' => 'Alice',
            'password' => hex_password('password1')]))[1]);
        // What a page can post without asking: plain text, or a form.
        $posts = [
            'auth.php' => [$sealedText(['action' => 'preauth', 'login' => 'alice', 'password' => hex_password('wrong')]), 'text/plain'],
            'reg.php' => [$sealedText(['action' => 'auth', 'login' => 'Mallory', 'password' => hex_password('password1')]), 'text/plain'],
            'skinsUtils.php' => ['login=' . Envelope::bytesToHex(Envelope::seal('alice', HTTP_KEY)) . '&password='
                . Envelope::bytesToHex(Envelope::seal('wrong', HTTP_KEY)) . '&action=download&image_type=skin',
                'application/x-www-form-urlencoded'],
        ];
        $headerSets = [['Origin: http://evil.example'], ['Origin: null'], ['Sec-Fetch-Site: cross-site'],
            ['Sec-Fetch-Site: same-site'], ['Sec-Fetch-Site: same-origin'], ['Origin: http://evil.example', 'Sec-Fetch-Site: none']];
        foreach ($headerSets as $headers) {
            foreach ($posts as $script => [$body, $type]) {
                same(403, $server->request('POST', "/$script", $body, $type, headers: $headers)[0], "$script with " . implode(', ', $headers));
            }
        }
        same(array_fill(0, 3 * count($headerSets), 'web-page'), array_column(array_slice(read_log($state), 1), 'outcome'));
        // Nothing was counted or made: the right password logs in from the same address, and only Alice exists.
        same('success', $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'alice', 'password' => hex_password('password1')],
            ['Sec-Fetch-Site: none'])['status'] ?? null, 'an address typed into a browser is no web page');
        same("Alice\n", preg_replace('/\t.*/', '', run_bin($state, ['user', 'list'])[1]));
    },

    'an empty state folder is seeded, with the demo key when no key is given' => function () {
        $state = temp_dir() . '/fresh';
        $server = new Served($state, ['QUARNEL_SERVER_KEY' => '']);
        $reply = Envelope::open($server->request('POST', '/auth.php', Envelope::seal('{"action":"preauth","login":"a","password":"b"}',
            'QuarnelDemoServerKey'))[1], 'QuarnelDemoServerKey');
        check($reply !== null, 'the demo key does not open the reply');
        check(is_file("$state/config.json") && is_file("$state/catalogue.json") && is_dir("$state/www/data"));
        check(str_contains(file_get_contents($server->output), 'demo server key'), 'no warning about the demo key');
    },

    'static files come from the www tree and nothing else does' => function () {
        $state = make_state();
        write_file("$state/www/data/clients/classic/mods/a b.jar", 'jar bytes');
        write_file("$state/www/img/classic.png", make_png(79, 54));
        write_file("$state/www/.htpasswd", 'admin:secret');
        write_file("$state/www/data/.git/config", '[remote]');
        write_file("$state/www/data/clients/classic/.hidden", 'hidden');
        $server = new Served($state);
        same([200, 'jar bytes'], $server->request('GET', '/data/clients/classic/mods/a%20b.jar'));
        same([200, make_png(79, 54)], $server->request('GET', '/img/classic.png'));
        same(200, $server->request('HEAD', '/data/clients/classic/mods/a%20b.jar')[0]);
        foreach (['/data/../../config.json', '/data/%2e%2e/%2e%2e/config.json', '/../../lib/Config.php', '/data/clients',
                     '/data/missing.jar', '/data/clients/classic/mods%5C..%5C..%5C..%5C..%5Cconfig.json', '/router.php',
                     '/.htpasswd', '/data/.git/config', '/data/%2Egit/config', '/data/clients/classic/.hidden'] as $path) {
            same(404, $server->request('GET', $path)[0], $path);
        }
        same(404, $server->request('POST', '/data/clients/classic/mods/a%20b.jar', 'x')[0]);
        // Addresses that PHP's URL parser cannot take apart are bad requests, not server errors.
        foreach (['/api/launcher/v1/a:80', '///x', '/api/launcher/v1//a:1'] as $path) {
            same([400, "bad request\n"], $server->request('GET', $path, null, 'text/plain', true), $path);
        }
        same(405, $server->request('GET', '/auth.php')[0]);
    },
];
