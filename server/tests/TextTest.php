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

    'logins: 3 to 32 characters of any script, no blanks or control characters' => function () {
        foreach (['Steve', 'Ива"н', 'a_b-c.d', str_repeat('ж', 32), "O'Neil\\"] as $login) {
            same(null, Text::loginProblem($login), $login);
        }
        foreach (['ab', str_repeat('ж', 33), 'has space', "tab\tin", "no\u{00A0}break", "line\nbreak", "zero\u{200B}width", ''] as $login) {
            check(Text::loginProblem($login) !== null, "accepted " . json_encode($login));
        }
    },

    'passwords: 6 to 128 characters without control characters' => function () {
        same(null, Text::passwordProblem('пароль'));
        same(null, Text::passwordProblem('with spaces ok'));
        check(Text::passwordProblem('short') !== null);
        check(Text::passwordProblem(str_repeat('p', 129)) !== null);
        check(Text::passwordProblem("pass\0word") !== null);
    },

    'logins that differ in letter case share a key, Cyrillic included' => function () {
        same(Text::loginKey('Steve'), Text::loginKey('sTEVE'));
        same(Text::loginKey('ИВАН'), Text::loginKey('иван'));
        check(Text::loginKey('Ivan') !== Text::loginKey('Иван'));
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
