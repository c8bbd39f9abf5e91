<?php
declare(strict_types=1);

use Quarnel\Text;

function cp1251(string $utf8): string
{
    return mb_convert_encoding($utf8, 'Windows-1251', 'UTF-8');
}

return [
    'text that is not UTF-8 is read as CP1251' => function () {
        same('Привет, мир', Text::toUtf8(cp1251('Привет, мир')));
        same('Привет, мир', Text::toUtf8('Привет, мир'));
        same('plain', Text::toUtf8('plain'));
    },

    'a password in uppercase hex pairs is read as hex, anything else as typed' => function () {
        foreach ([
            ['70617373776F7264', 'password'],
            [strtoupper(bin2hex(cp1251('пароль1'))), 'пароль1'],
            [strtoupper(bin2hex('пароль1')), 'пароль1'],
            ['70617373776f7264', '70617373776f7264'],
            ['ABC', 'ABC'],
            ['pass word', 'pass word'],
            ['', ''],
        ] as [$sent, $password]) {
            same($password, Text::passwordFromRequest($sent), $sent);
        }
    },

    'logins: 3 to 32 characters of one script from a letter or digit, nothing invisible or piled up, no blanks, no control characters, no %' => function () {
        foreach (['Steve', 'Ива"н', 'a_b-c.d', str_repeat('ж', 32), "O'Neil\\", 'Zoë', "Zoe\u{0308}", 'Иван\\Петров', 'Ste"ve',
                     '東京たろう', 'ｶﾀｶﾅ', '김철수', 'Player_42', 'Ωμέγα', '42nd', 'Nguyễn', "Nguye\u{0302}\u{0303}n", 'हिंदी'] as $login) {
            same(null, Text::loginProblem($login), $login);
        }
        $blank = 'Логин не должен содержать пробелов, невидимых и управляющих символов!';
        $piled = 'Логин не должен содержать нескольких знаков над одной буквой или знаков без буквы!';
        foreach ([
            ['ab', 'Логин должен содержать от 3 до 32 символов!'], [str_repeat('ж', 33), 'Логин должен содержать от 3 до 32 символов!'],
            ['', 'Логин должен содержать от 3 до 32 символов!'],
            ['has space', $blank], ["tab\tin", $blank], ["no\u{00A0}break", $blank], ["line\nbreak", $blank],
            ["zero\u{200B}width", $blank], ["Steve\u{3164}", $blank], ["Steve\u{2800}", $blank], ["Ste\u{034F}ve", $blank],
            ["Ste\u{FE0F}ve", $blank], ["Steve\u{FFA0}", $blank], ["Ste\u{2060}ve", $blank], ["Steve\u{E000}", $blank],
            ['Steve%20', 'Логин не должен содержать знака %!'],
            ["St\u{0435}ve", 'Логин не должен смешивать буквы разных алфавитов!'],
            ['Ivanов', 'Логин не должен смешивать буквы разных алфавитов!'],
            ["\u{0301}\u{0301}\u{0301}", 'Логин должен начинаться с буквы или цифры!'], ['_Steve', 'Логин должен начинаться с буквы или цифры!'],
            ['"Steve"', 'Логин должен начинаться с буквы или цифры!'],
            ["Ste\u{0301}\u{0301}ve", $piled], ["Ste\u{0301}\u{0303}ve", $piled], ["Zoe\u{0308}\u{0308}\u{0308}", $piled],
            ["a-\u{0301}b", $piled], ["1\u{20DD}23", $piled],
        ] as [$login, $reason]) {
            same($reason, Text::loginProblem($login), json_encode($login));
        }
    },

    'passwords: 6 to 128 characters without control characters' => function () {
        same(null, Text::passwordProblem('пароль'));
        same(null, Text::passwordProblem('with spaces ok'));
        check(Text::passwordProblem('short') !== null);
        check(Text::passwordProblem(str_repeat('p', 129)) !== null);
        check(Text::passwordProblem("pass\0word") !== null);
    },

    'logins that look alike share a key: letter case, compatibility forms, composed or decomposed' => function () {
        foreach ([['Steve', 'sTEVE'], ['ИВАН', 'иван'], ['Steve', "\u{017F}teve"], ['Steve', "\u{FB06}eve"], ['Steve', 'Ｓｔｅｖｅ'],
                     ['Zoë', "Zoe\u{0308}"], ['Straße', 'STRASSE']] as [$one, $other]) {
            same(Text::loginKey($one), Text::loginKey($other), "$one and $other");
        }
        check(Text::loginKey('Ivan') !== Text::loginKey('Иван'));
        check(Text::loginKey('Steve') !== Text::loginKey("St\u{0435}ve"));
        same(Text::loginKey(str_repeat("\u{FDFA}", 32)), Text::loginKey(str_repeat("\u{FDFA}", 32)));
        check(strlen(Text::loginKey(str_repeat("\u{FDFA}", 32))) <= 128, 'a key fits its column');
    },

    'logins that look alike, in one script or across scripts, share a skeleton key' => function () {
        $alike = fn(string $one, string $other) => array_intersect(Text::skeletonKeys($one), Text::skeletonKeys($other)) !== [];
        foreach ([['space', "\u{0455}\u{0440}\u{0430}\u{0441}\u{0435}"], ['Space', "\u{0405}\u{0420}\u{0410}\u{0421}\u{0415}"],
                     ['home', "\u{041D}\u{041E}\u{041C}\u{0415}"], ['home', "\u{041D}\u{043E}\u{041C}\u{0435}"], ['kato', 'ΚΑΤΟ'],
                     ['hope', "\u{04BB}\u{043E}\u{0440}\u{0435}"], ['Steve', 'Ｓｔｅｖｅ'], ['modern', 'rnodern'], ['pool', 'p00l'],
                     ['Bill', 'bi11'], ['Zoë', "Zoe\u{0308}"]] as [$one, $other]) {
            check($alike($one, $other), "$one and $other");
        }
        foreach ([['Steve', 'Stove'], ['Ivan', 'Иван'], ['Zoë', 'Zoe'], ['alex', 'alexa'], ['Steve', "\u{0405}\u{0422}\u{0415}\u{0412}\u{0415}"]] as [$one, $other]) {
            check(!$alike($one, $other), "$one and $other");
        }
        foreach (Text::skeletonKeys(str_repeat("\u{FDFA}", 32)) as $key) {
            check(strlen($key) <= 128, 'a key fits its column');
        }
    },

    'the confusables table is the one tools/make-confusables.php writes from ICU' => function () {
        $table = dirname(__DIR__) . '/lib/confusables.php';
        preg_match('/from ICU (\S+) /', file_get_contents($table), $made);
        if (($made[1] ?? '') !== INTL_ICU_VERSION || !extension_loaded('ffi')) {
            skip('the table was made from ICU ' . ($made[1] ?? '?') . ', this PHP has ICU ' . INTL_ICU_VERSION . (extension_loaded('ffi') ? '' : ' without FFI'));
        }
        [$status, $output, $errors] = run_program([PHP_BINARY, dirname(__DIR__) . '/tools/make-confusables.php'], '', ['PATH' => getenv('PATH')]);
        same([0, ''], [$status, $errors]);
        check($output === file_get_contents($table), 'lib/confusables.php differs from what the tool writes');
    },

    'request documents are JSON objects, in UTF-8 or CP1251' => function () {
        same(['action' => 'auth', 'login' => 'Иван'], Text::parseRequest(cp1251('{"action":"auth","login":"Иван"}')));
        same(['login' => 'a"b'], Text::parseRequest('{"login":"a\"b"}'));
        same([], Text::parseRequest('{}'));
        same(null, Text::parseRequest('[1,2]'));
        same(null, Text::parseRequest('"text"'));
        same(null, Text::parseRequest('{"login":'));
        same(null, Text::parseRequest(''));
    },
];
