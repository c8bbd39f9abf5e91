<?php
// bin/user as administrators and other scripts run it.
declare(strict_types=1);


return [
    'bin/user adds accounts that log in and lists them' => function () {
        $state = make_state();
        [$status, $output] = run_bin($state, ['user', 'add', 'Ива"н'], ['QUARNEL_PASSWORD' => 'пароль12']);
        same(0, $status);
        same(1, preg_match('/\AИва"н\t[0-9a-f]{32}\n\z/u', $output), $output);
        same(0, run_bin($state, ['user', 'add', 'Steve'], ['QUARNEL_PASSWORD' => 'password1'])[0]);
        [$status, , $errors] = run_bin($state, ['user', 'add', 'STEVE'], ['QUARNEL_PASSWORD' => 'password1']);
        same(1, $status, 'a taken login');
        check(str_contains($errors, 'taken'), $errors);
        same(1, run_bin($state, ['user', 'add', 'Short'], ['QUARNEL_PASSWORD' => 'abc'])[0], 'a short password');
        same(2, run_bin($state, ['user', 'remove', 'Steve'])[0], 'usage');
        [$status, $output] = run_bin($state, ['user', 'list']);
        same(0, $status);
        $logins = array_map(fn($line) => explode("\t", $line)[0], explode("\n", trim($output)));
        sort($logins);
        same(['Steve', 'Ива"н'], $logins);
        same([0, ''], array_slice(run_bin($state, ['user', 'check']), 0, 2), 'every login passes today\'s rule');
        $server = new Served($state);
        $first = $server->sealed('auth.php', ['action' => 'preauth', 'login' => 'ива"н', 'password' => hex_password('пароль12')]);
        same('success', $first['status'] ?? null);
    },
];
